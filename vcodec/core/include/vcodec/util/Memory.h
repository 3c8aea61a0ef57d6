// Buffer memory the hardware can reach: allocated or imported, in an ion heap, a secure ion heap,
// a dma-buf heap or a secure dma-buf heap.
#pragma once

#include <cstdint>
#include <memory>

class BufferAllocator;

namespace vcodec::util {

enum MemoryType : uint32_t {
    MEMORY_TYPE_NONE = 0,  // before the first decision
    MEMORY_TYPE_ION = 1,
    MEMORY_TYPE_ION_SECURE = 2,
    MEMORY_TYPE_DMA = 3,
    MEMORY_TYPE_DMA_SECURE = 4,
};

enum CacheSyncType : uint32_t {
    CACHE_SYNC_FOR_CPU = 1,     // before the CPU reads what the device wrote
    CACHE_SYNC_FOR_DEVICE = 2,  // after the CPU wrote for the device
};

// The open ion device; a device that cannot be opened ends the process.
class IonDev {
public:
    IonDev();
    ~IonDev();
    IonDev(const IonDev&) = delete;
    IonDev& operator=(const IonDev&) = delete;
    int fd() const { return mFd; }

private:
    int mFd;
};

class DmaAllocator {
public:
    DmaAllocator();
    BufferAllocator* get() const { return mAllocator.get(); }

private:
    std::shared_ptr<BufferAllocator> mAllocator;
};

// The allocator of the process's memory kind, handed to the driver by its handle.
class MemoryDevice {
public:
    explicit MemoryDevice(bool secure);

    // Ion: the device descriptor; dma-buf: the allocator's address; otherwise 0.
    int64_t getHandle() const;
    // Names a dma-buf (dma-buf kinds only); a failure is logged.
    void setBufferName(int fd, const char* name);

    uint32_t type() const { return mType; }
    std::shared_ptr<IonDev> ionDevice() const { return mIonDevice; }
    std::shared_ptr<DmaAllocator> dmaAllocator() const { return mDmaAllocator; }
    // The kind the last MemoryDevice decided (for logs; each device keeps its own).
    static uint32_t processType();

private:
    uint32_t mType;
    std::shared_ptr<IonDev> mIonDevice;
    std::shared_ptr<DmaAllocator> mDmaAllocator;
};

class MemoryImpl;

class Memory {
public:
    // Allocates |size| bytes (importFd -1) or imports |importFd| (the caller keeps its own
    // descriptor); a size below 1 allocates nothing. Failures are logged and leave the memory
    // unallocated.
    Memory(int size, bool isEncoder, bool secure, int importFd,
           std::shared_ptr<MemoryDevice> device = nullptr);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // The CPU address; null when unallocated and always for secure memory (never mapped).
    void* get();
    int getSize();
    // The buffer's descriptor; below 1 means none.
    int getMemoryFd();
    uint64_t getMva();
    uint64_t getSecMva();
    // The driver's handle of the buffer, unique while it lives.
    int64_t getHandle();
    // Whether the buffer exists (secure memory has no CPU address to tell it by).
    bool isAllocated();

    uint32_t type() const { return mType; }
    // The kind the last Memory decided (for logs; each memory keeps its own).
    static uint32_t processType();
    std::shared_ptr<MemoryImpl> impl() const { return mImpl; }

private:
    uint32_t mType;
    std::shared_ptr<MemoryImpl> mImpl;
};

}  // namespace vcodec::util
