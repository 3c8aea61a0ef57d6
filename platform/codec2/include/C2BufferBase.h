// Memory usage flags and allocator identities shared by blocks, pools and allocators.
#pragma once

#include <cstdint>

// What the producer and the consumers of a block will do with its memory. One 64-bit value:
// the low bits are the generic CPU and protection flags below, the rest is platform specific.
struct C2MemoryUsage {
    enum : uint64_t {
        CPU_READ = 1u << 0,
        READ_PROTECTED = 1u << 1,
        CPU_WRITE = 1u << 2,
        WRITE_PROTECTED = 1u << 3,
    };

    constexpr C2MemoryUsage() : expected(0) {}
    constexpr C2MemoryUsage(uint64_t consumer, uint64_t producer) : expected(consumer | producer) {}
    constexpr explicit C2MemoryUsage(uint64_t usage) : expected(usage) {}

    // True when the memory may not be touched by the CPU.
    constexpr bool isProtected() const {
        return (expected & (READ_PROTECTED | WRITE_PROTECTED)) != 0;
    }

    uint64_t expected;
};

inline bool operator==(const C2MemoryUsage& a, const C2MemoryUsage& b) {
    return a.expected == b.expected;
}
inline bool operator!=(const C2MemoryUsage& a, const C2MemoryUsage& b) { return !(a == b); }

// An allocator is known to pools and clients only by its id.
class C2Allocator {
public:
    typedef uint32_t id_t;

    C2Allocator() = delete;
};
