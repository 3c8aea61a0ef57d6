/*
 * Serves the C property calls from libbase's store. Each read fetches the text with an empty
 * fallback, so an unset and an empty property look alike, and then applies the caller's default.
 * The two integer getters share one template.
 */
#include <cutils/properties.h>

#include <android-base/properties.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

template <typename T>
T getInteger(const char* key, T defaultValue) {
    if (key == nullptr) return defaultValue;
    const std::string text = android::base::GetProperty(key, "");
    if (text.empty()) return defaultValue;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: "0x10" gives 16 and "010" gives 8.
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return defaultValue;
    // For int32_t, 4294967296 parses cleanly but exceeds 2147483647, so the default is returned
    // instead of a narrowed 0.
    if (parsed < std::numeric_limits<T>::min() || parsed > std::numeric_limits<T>::max()) {
        return defaultValue;
    }
    return static_cast<T>(parsed);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    std::string text = key ? android::base::GetProperty(key, "") : std::string();
    if (text.empty() && default_value != nullptr) text = default_value;
    // Leaves a byte for the terminator, so 200 bytes are cut to 91. No buffer size is passed in:
    // value must have room for PROPERTY_VALUE_MAX bytes.
    const size_t length = std::min(text.size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    std::memcpy(value, text.data(), length);
    value[length] = '\0';
    return static_cast<int>(length);
}

extern "C" int8_t property_get_bool(const char* key, int8_t default_value) {
    if (key == nullptr) return default_value;
    const std::string text = android::base::GetProperty(key, "");
    for (const char* yes : {"1", "true", "y", "yes", "on"}) {
        if (text == yes) return 1;
    }
    for (const char* no : {"0", "false", "n", "no", "off"}) {
        if (text == no) return 0;
    }
    return default_value;
}

extern "C" int64_t property_get_int64(const char* key, int64_t default_value) {
    return getInteger<int64_t>(key, default_value);
}

extern "C" int32_t property_get_int32(const char* key, int32_t default_value) {
    return getInteger<int32_t>(key, default_value);
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr || *key == '\0') return -EINVAL;
    if (value == nullptr) value = "";
    if (std::strlen(value) >= PROPERTY_VALUE_MAX) return -EINVAL;
    return android::base::SetProperty(key, value) ? 0 : -EPERM;
}
