// System properties as the platform's libcutils offers them, kept in libbase's property store.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of |key| (or |default_value| when it is unset or empty) into |value|, cut to
// PROPERTY_VALUE_MAX - 1 bytes and zero terminated. Returns the length copied.
int property_get(const char* key, char* value, const char* default_value);

// The value of |key| as a boolean: "1", "true", "y", "yes", "on" are 1; "0", "false", "n", "no",
// "off" are 0; anything else, or no value, gives |default_value|.
int8_t property_get_bool(const char* key, int8_t default_value);

// The value of |key| as a decimal, hexadecimal (0x) or octal (0) integer; |default_value| when it
// is unset, not a whole number, or outside the type's range.
int64_t property_get_int64(const char* key, int64_t default_value);
int32_t property_get_int32(const char* key, int32_t default_value);

// Sets |key| to |value|. Returns 0 on success, a negative number when the key or value is refused.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
