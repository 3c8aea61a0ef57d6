// A growable byte string with the calls the media code uses; backed by std::string.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace android {

class AString {
public:
    AString() = default;
    AString(const char* s);  // NOLINT: converts like the device type; null gives an empty string
    AString(const char* s, size_t size);
    AString(const std::string& s) : mData(s) {}  // NOLINT

    const char* c_str() const { return mData.c_str(); }
    size_t size() const { return mData.size(); }
    bool empty() const { return mData.empty(); }

    void clear() { mData.clear(); }
    void setTo(const char* s);
    void setTo(const char* s, size_t size);
    void append(const char* s);
    void append(const char* s, size_t size);
    void append(const AString& other) { mData += other.mData; }
    void append(int32_t value);
    void append(int64_t value);
    void append(size_t value);
    // Appends |size| bytes of |other| from |offset|; nothing beyond its end is read.
    void append(const AString& other, size_t offset, size_t size);

    // Byte index of |substring| at or after |start|, or -1.
    ssize_t find(const char* substring, size_t start = 0) const;
    bool startsWith(const char* prefix) const;
    bool endsWith(const char* suffix) const;

    bool operator==(const AString& other) const { return mData == other.mData; }
    bool operator!=(const AString& other) const { return mData != other.mData; }
    bool operator<(const AString& other) const { return mData < other.mData; }

    const std::string& str() const { return mData; }

private:
    std::string mData;
};

// printf-style construction.
AString AStringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace android
