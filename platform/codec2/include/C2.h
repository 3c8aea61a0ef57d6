// Basic Codec2 types: status codes, blocking mode, counters and the attribute helpers the other
// Codec2 headers use.
#ifndef KYN_PLATFORM_CODEC2_C2_H
#define KYN_PLATFORM_CODEC2_C2_H

#include <errno.h>
#include <stdint.h>

#include <string>
#include <type_traits>

typedef std::string C2String;
typedef const char* C2StringLiteral;

// Status codes carry errno values, as on a device.
enum c2_status_t : int32_t {
    C2_OK = 0,
    C2_BAD_VALUE = EINVAL,
    C2_BAD_INDEX = ENXIO,
    C2_CANNOT_DO = ENOTSUP,
    C2_DUPLICATE = EEXIST,
    C2_NOT_FOUND = ENOENT,
    C2_BAD_STATE = EPERM,
    C2_BLOCKING = EWOULDBLOCK,
    C2_CANCELED = EINTR,
    C2_NO_MEMORY = ENOMEM,
    C2_REFUSED = EACCES,
    C2_TIMED_OUT = ETIMEDOUT,
    C2_OMITTED = ENOSYS,
    C2_CORRUPTED = EFAULT,
    C2_NO_INIT = ENODEV,
};

// Returns the status name without its "C2_" prefix ("OK", "BAD_VALUE"...), or def when unknown.
const char* asString(c2_status_t status, const char* def = "(unknown)");

enum c2_blocking_t : int32_t {
    C2_DONT_BLOCK = 0,
    C2_MAY_BLOCK = 1,
};

typedef int64_t c2_nsecs_t;
typedef uint32_t c2_node_id_t;

enum c2_bool_t : uint32_t {
    C2_FALSE = 0,
    C2_TRUE = 1,
};

#define C2_PACK __attribute__((packed))
#define C2_HIDE __attribute__((visibility("hidden")))
#define C2_INTERNAL
#define C2_CONST __attribute__((const))
#define C2_PURE __attribute__((pure))
#define C2_ALLOW_OVERFLOW

#define C2_DO_NOT_COPY(type)               \
    type& operator=(const type&) = delete; \
    type(const type&) = delete

#define C2_DEFAULT_MOVE(type)          \
    type& operator=(type&&) = default; \
    type(type&&) = default

// A wrapping counter: arithmetic is modulo 2^N, and comparisons hold within half the range, so a
// counter that wrapped still compares as later than one that did not.
template <typename T>
class c2_cntr_t {
    static_assert(std::is_unsigned<T>::value, "counters are unsigned");

public:
    constexpr c2_cntr_t() : mValue(0) {}
    template <typename U, typename = typename std::enable_if<std::is_integral<U>::value>::type>
    constexpr c2_cntr_t(U value) : mValue(static_cast<T>(value)) {}
    template <typename U>
    constexpr c2_cntr_t(c2_cntr_t<U> other) : mValue(static_cast<T>(other.peeku())) {}

    // The raw value, unsigned or as the signed type of the same width.
    constexpr T peeku() const { return mValue; }
    constexpr typename std::make_signed<T>::type peek() const {
        return static_cast<typename std::make_signed<T>::type>(mValue);
    }
    constexpr T peekull() const { return mValue; }
    constexpr long long peekll() const { return static_cast<long long>(mValue); }

    constexpr c2_cntr_t operator+(c2_cntr_t other) const {
        return c2_cntr_t(T(mValue + other.mValue));
    }
    constexpr c2_cntr_t operator-(c2_cntr_t other) const {
        return c2_cntr_t(T(mValue - other.mValue));
    }
    constexpr c2_cntr_t operator*(c2_cntr_t other) const {
        return c2_cntr_t(T(mValue * other.mValue));
    }
    constexpr c2_cntr_t operator-() const { return c2_cntr_t(T(T(0) - mValue)); }
    constexpr c2_cntr_t operator<<(unsigned bits) const { return c2_cntr_t(T(mValue << bits)); }
    constexpr c2_cntr_t operator&(c2_cntr_t other) const {
        return c2_cntr_t(T(mValue & other.mValue));
    }
    c2_cntr_t& operator+=(c2_cntr_t other) {
        mValue = T(mValue + other.mValue);
        return *this;
    }
    c2_cntr_t& operator-=(c2_cntr_t other) {
        mValue = T(mValue - other.mValue);
        return *this;
    }
    c2_cntr_t& operator*=(c2_cntr_t other) {
        mValue = T(mValue * other.mValue);
        return *this;
    }
    c2_cntr_t& operator++() {
        ++mValue;
        return *this;
    }
    c2_cntr_t operator++(int) {
        c2_cntr_t old = *this;
        ++mValue;
        return old;
    }
    c2_cntr_t& operator--() {
        --mValue;
        return *this;
    }
    c2_cntr_t operator--(int) {
        c2_cntr_t old = *this;
        --mValue;
        return old;
    }

    constexpr bool operator==(c2_cntr_t other) const { return mValue == other.mValue; }
    constexpr bool operator!=(c2_cntr_t other) const { return mValue != other.mValue; }
    constexpr bool operator<(c2_cntr_t other) const { return other.isLaterThan(*this); }
    constexpr bool operator>(c2_cntr_t other) const { return isLaterThan(other); }
    constexpr bool operator<=(c2_cntr_t other) const { return !isLaterThan(other); }
    constexpr bool operator>=(c2_cntr_t other) const { return !other.isLaterThan(*this); }

private:
    // Later means ahead by less than half the range.
    constexpr bool isLaterThan(c2_cntr_t other) const {
        return mValue != other.mValue && T(mValue - other.mValue) <= T(T(~T(0)) >> 1);
    }

    T mValue;
};

typedef c2_cntr_t<uint32_t> c2_cntr32_t;
typedef c2_cntr_t<uint64_t> c2_cntr64_t;

#endif  // KYN_PLATFORM_CODEC2_C2_H
