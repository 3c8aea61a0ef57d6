// The memory behind blocks: memfd allocations with their native handles, and CPU mappings of
// them. Pools and tests make blocks through _C2BlockFactory.
#pragma once

#include <C2Buffer.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// A shared read/write (or read-only) mapping of a whole descriptor; unmapped when the last view
// that holds it goes.
class C2MappedMemory {
public:
    // Maps |length| bytes of |fd| from its start. C2_NO_MEMORY when the mapping fails.
    static c2_status_t Map(int fd, size_t length, bool writable,
                           std::shared_ptr<C2MappedMemory>* mapping);
    ~C2MappedMemory();
    C2MappedMemory(const C2MappedMemory&) = delete;
    C2MappedMemory& operator=(const C2MappedMemory&) = delete;

    uint8_t* base() const { return mBase; }
    size_t length() const { return mLength; }

private:
    C2MappedMemory(uint8_t* base, size_t length) : mBase(base), mLength(length) {}

    uint8_t* mBase;
    size_t mLength;
};

// A linear memfd of a fixed capacity. Its handle: one descriptor, then the low and high halves of
// the length and a marker of this platform.
class C2LinearAllocation {
public:
    // C2_BAD_VALUE for a capacity of 0, C2_NO_MEMORY when the memory cannot be made.
    static c2_status_t Create(uint32_t capacity, C2MemoryUsage usage,
                              std::shared_ptr<C2LinearAllocation>* allocation);
    ~C2LinearAllocation();
    C2LinearAllocation(const C2LinearAllocation&) = delete;
    C2LinearAllocation& operator=(const C2LinearAllocation&) = delete;

    const C2Handle* handle() const { return mHandle; }
    int fd() const;
    uint32_t capacity() const { return mCapacity; }
    C2MemoryUsage usage() const { return mUsage; }
    // A CPU mapping of the whole allocation; C2_REFUSED for protected memory.
    c2_status_t map(bool writable, std::shared_ptr<C2MappedMemory>* mapping) const;

private:
    C2LinearAllocation(native_handle_t* handle, uint32_t capacity, C2MemoryUsage usage)
        : mHandle(handle), mCapacity(capacity), mUsage(usage) {}

    native_handle_t* mHandle;
    uint32_t mCapacity;
    C2MemoryUsage mUsage;
};

// The description of a picture allocation, as its handle carries it.
struct C2GraphicAllocationInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;          // the format asked for
    uint32_t realFormat = 0;      // the layout actually allocated (flexible formats resolved)
    uint32_t stride = 0;          // in pixels
    uint32_t verticalStride = 0;  // rows allocated
    uint32_t widthAlign = 0;      // alignment of the stride, in pixels (0: none)
    uint32_t heightAlign = 0;     // alignment of the rows, in rows (0: none)
    bool compressed = false;      // a compressed (AFBC) layout
    uint64_t allocationSize = 0;  // bytes
    uint64_t usage = 0;
    uint64_t bufferId = 0;  // unique in the process
    uint32_t generation = 0;
    uint64_t producerId = 0;
    uint32_t producerSlot = 0;
    C2PlanarLayout layout{};  // TYPE_UNKNOWN with no planes for formats the CPU cannot read
    uint64_t planeStart[C2PlanarLayout::MAX_NUM_PLANES] = {};  // first sample of each plane
};

// A picture memfd. Its handle: one descriptor, then the fields of C2GraphicAllocationInfo.
class C2GraphicAllocation {
public:
    // C2_BAD_VALUE for an empty size or a format this platform does not allocate, C2_NO_MEMORY
    // when the memory cannot be made.
    static c2_status_t Create(uint32_t width, uint32_t height, uint32_t format, C2MemoryUsage usage,
                              std::shared_ptr<C2GraphicAllocation>* allocation);
    ~C2GraphicAllocation();
    C2GraphicAllocation(const C2GraphicAllocation&) = delete;
    C2GraphicAllocation& operator=(const C2GraphicAllocation&) = delete;

    const C2Handle* handle() const { return mHandle; }
    int fd() const;
    const C2GraphicAllocationInfo& info() const { return mInfo; }
    // A CPU mapping of the whole allocation; C2_REFUSED for protected memory.
    c2_status_t map(bool writable, std::shared_ptr<C2MappedMemory>* mapping) const;

    // Reads the description from a handle of a live allocation of this class (the handle itself
    // or a copy with a duplicate of its descriptor); false for any other handle.
    static bool ParseHandle(const C2Handle* handle, C2GraphicAllocationInfo* info);

private:
    C2GraphicAllocation(native_handle_t* handle, const C2GraphicAllocationInfo& info)
        : mHandle(handle), mInfo(info) {}

    native_handle_t* mHandle;
    C2GraphicAllocationInfo mInfo;
};

// Reads a linear handle made by C2LinearAllocation: false for any other handle.
bool C2ParseLinearHandle(const C2Handle* handle, int* fd, uint64_t* length);

// Makes blocks over allocations.
struct _C2BlockFactory {
    static std::shared_ptr<C2LinearBlock> CreateLinearBlock(
            std::shared_ptr<C2LinearAllocation> allocation);
    static std::shared_ptr<C2GraphicBlock> CreateGraphicBlock(
            std::shared_ptr<C2GraphicAllocation> allocation);
};
