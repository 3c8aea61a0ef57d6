#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace android {
namespace c2kynprofiler {

// One named 32-bit value of a profiling record. 64-bit quantities are passed as their low
// 32 bits.
struct Item {
    const char* key;
    uint32_t value;
};

// Wall-clock microseconds (seconds * 1000000 + microseconds of the time of day).
uint64_t NowUs();

// A fixed-size profiling record with N items, laid out as the offline tools read it:
// header u32 (N, plus 0x10000 when the last item is "flags" or "status"), time u64,
// event name char[32], then N times {key char[16], value u32}; packed, little-endian,
// strings padded with NUL bytes (a longer name is cut to the field).
template <size_t N>
class Record {
public:
    static_assert(N <= 3, "a record holds at most three items");
    static constexpr size_t kSize = 44 + 20 * N;

    Record(const char* event, const std::array<Item, N>& items, uint64_t timeUs = NowUs()) {
        mBytes.fill(0);
        uint32_t header = static_cast<uint32_t>(N);
        if (N > 0) {
            const char* last = items[N - 1].key;
            if (strcmp(last, "flags") == 0 || strcmp(last, "status") == 0) header |= 0x10000;
        }
        putU32(0, header);
        putU32(4, static_cast<uint32_t>(timeUs));
        putU32(8, static_cast<uint32_t>(timeUs >> 32));
        putText(12, 32, event);
        for (size_t i = 0; i < N; ++i) {
            putText(44 + 20 * i, 16, items[i].key);
            putU32(60 + 20 * i, items[i].value);
        }
    }

    const uint8_t* data() const { return mBytes.data(); }
    static constexpr size_t size() { return kSize; }

private:
    void putU32(size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) mBytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Copies at most width bytes; the rest stays NUL. A name as long as the field fills it.
    void putText(size_t at, size_t width, const char* text) {
        size_t n = strnlen(text, width);
        memcpy(mBytes.data() + at, text, n);
    }

    std::array<uint8_t, kSize> mBytes;
};

// Owner of one profiling file. Records from any thread land whole, in the order in which
// their writers took the lock; the file is written in chunks of the stream buffer's size
// and at destruction.
class Profiler {
public:
    Profiler(std::string fileName, int level, uint32_t bufferSize = 8192);
    virtual ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    int level() const { return mLevel; }

    template <size_t N>
    Profiler& operator<<(const Record<N>& record) {
        write(record.data(), record.size());
        return *this;
    }

    // Writes raw record bytes under the profiler's lock.
    void write(const void* bytes, size_t size);

private:
    const int mLevel;
    bool mFlushed = true;
    const std::string mFileName;
    std::shared_ptr<std::ofstream> mStream;
    const uint32_t mBufferSize;
    std::shared_ptr<char[]> mBuffer;
    std::recursive_mutex mLock;
};

// Writes `record` when a profiler is set and its level is at least `minLevel`.
template <size_t N>
inline void Write(const std::shared_ptr<Profiler>& profiler, const Record<N>& record,
                  int minLevel = 1) {
    if (profiler && profiler->level() >= minLevel) *profiler << record;
}

// Convenience for writers that build the record in place.
template <size_t N>
inline void Write(const std::shared_ptr<Profiler>& profiler, const char* event,
                  const std::array<Item, N>& items, int minLevel = 1) {
    if (profiler && profiler->level() >= minLevel) *profiler << Record<N>(event, items);
}

inline void Write(const std::shared_ptr<Profiler>& profiler, const char* event, int minLevel = 1) {
    Write<0>(profiler, event, std::array<Item, 0>{}, minLevel);
}

}  // namespace c2kynprofiler
}  // namespace android
