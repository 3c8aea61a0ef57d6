/*
 * Wraps a std::string behind calls that accept null pointers, and builds formatted strings. A null
 * source counts as empty text, and a null search argument as no match.
 */
#include <media/stagefright/foundation/AString.h>

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace android {

AString::AString(const char* s) { setTo(s); }

AString::AString(const char* s, size_t size) { setTo(s, size); }

void AString::setTo(const char* s) { mData.assign(s != nullptr ? s : ""); }

void AString::setTo(const char* s, size_t size) {
    if (s == nullptr) {
        mData.clear();
        return;
    }
    mData.assign(s, size);
}

void AString::append(const char* s) {
    if (s != nullptr) mData.append(s);
}

void AString::append(const char* s, size_t size) {
    if (s != nullptr) mData.append(s, size);
}

void AString::append(int32_t value) { mData.append(std::to_string(value)); }

void AString::append(int64_t value) { mData.append(std::to_string(value)); }

void AString::append(size_t value) { mData.append(std::to_string(value)); }

void AString::append(const AString& other, size_t offset, size_t size) {
    // An offset past the end would make std::string::append throw; a size beyond the remaining
    // text is cut to it.
    if (offset >= other.mData.size()) return;
    mData.append(other.mData, offset, size);
}

ssize_t AString::find(const char* substring, size_t start) const {
    if (substring == nullptr || start > mData.size()) return -1;
    size_t pos = mData.find(substring, start);
    return pos == std::string::npos ? -1 : static_cast<ssize_t>(pos);
}

bool AString::startsWith(const char* prefix) const {
    if (prefix == nullptr) return false;
    // compare clips the count to the text's length, so a shorter text is simply unequal.
    return mData.compare(0, strlen(prefix), prefix) == 0;
}

bool AString::endsWith(const char* suffix) const {
    if (suffix == nullptr) return false;
    size_t n = strlen(suffix);
    // The length test comes first, since size() - n would wrap for a longer suffix.
    return n <= mData.size() && mData.compare(mData.size() - n, n, suffix) == 0;
}

AString AStringPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so the writing pass needs its own.
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        // vsnprintf also writes a terminator: for "n=%d" with 42, needed is 4, 5 bytes are written
        // and the last is trimmed off.
        out.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return AString(out);
}

}  // namespace android
