// The four kinds of buffer memory behind vcodec::util::Memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <vcodec/util/Memory.h>

namespace vcodec::util {

class MemoryImpl {
public:
    virtual ~MemoryImpl() = default;
    // Nothing when allocated with |size| already; otherwise releases and allocates anew.
    virtual bool reallocate(int size) = 0;
    virtual void* get() { return mVa; }
    virtual int getSize() { return mSize; }
    virtual int getMemoryFd() { return mFd; }
    virtual uint64_t getMva() { return mMva; }
    virtual uint64_t getSecMva() { return mSecureMva; }
    virtual int64_t getHandle() { return mHandle; }
    // Ion: the device descriptor; dma-buf: the allocator's address.
    virtual int64_t getDevice() = 0;
    // Copy |length| bytes between |src|/|dst| (of |otherSize| bytes) and the mapping; refused,
    // copying nothing, when either range does not lie inside its buffer.
    virtual bool fill(int offset, const void* src, int length, int srcOffset, size_t otherSize);
    virtual bool drain(int offset, void* dst, int length, int memOffset, size_t otherSize);
    virtual bool cacheSync(CacheSyncType type) = 0;

    bool isAllocated() const { return mAllocated; }

protected:
    MemoryImpl(int size, bool isEncoder, int importFd)
        : mImportFd(importFd), mSize(size), mIsEncoder(isEncoder) {}
    // Allocates first when needed ("not allocated" logged with |who|); false when that fails.
    bool ensureAllocated(const char* who);
    virtual void beginCpuAccess(CacheSyncType) {}
    virtual void endCpuAccess(CacheSyncType) {}

    int mFd = -1;
    int mImportFd;
    void* mVa = nullptr;
    uint64_t mMva = 0;
    uint64_t mSecureMva = 0;
    int mHandle = -1;
    int mSize;
    bool mAllocated = false;
    bool mIsEncoder;
};

class IonMemory : public MemoryImpl {
public:
    IonMemory(int size, bool isEncoder, int importFd, std::shared_ptr<IonDev> device);
    ~IonMemory() override;
    bool reallocate(int size) override;
    uint64_t getMva() override;
    int64_t getDevice() override;
    bool cacheSync(CacheSyncType type) override;

protected:
    // The device-address query: at most 10 attempts 1 ms apart. False when no address came.
    bool getPhy();
    virtual bool mapped() const { return true; }
    virtual bool queryAddresses() { return getPhy(); }
    bool allocate();
    void release();
    uint64_t queryDeviceAddress();

    std::shared_ptr<IonDev> mDevice;
    int mMapFd = -1;
    bool mLegacy = false;
};

class IonMemorySecure : public IonMemory {
public:
    IonMemorySecure(int size, bool isEncoder, int importFd, std::shared_ptr<IonDev> device);
    uint64_t getMva() override { return mMva; }
    uint64_t getSecMva() override;

protected:
    bool mapped() const override { return false; }
    bool queryAddresses() override;
};

class DmaMemory : public MemoryImpl {
public:
    DmaMemory(int size, bool isEncoder, int importFd, std::shared_ptr<DmaAllocator> allocator);
    ~DmaMemory() override;
    bool reallocate(int size) override;
    int64_t getDevice() override;
    bool cacheSync(CacheSyncType type) override;

protected:
    DmaMemory(int size, bool isEncoder, int importFd, std::shared_ptr<DmaAllocator> allocator,
              bool secure);
    bool allocate();
    void release();
    void beginCpuAccess(CacheSyncType type) override;
    void endCpuAccess(CacheSyncType type) override;

    std::shared_ptr<DmaAllocator> mAllocator;
    bool mSecure;
};

class DmaMemorySecure : public DmaMemory {
public:
    DmaMemorySecure(int size, bool isEncoder, int importFd,
                    std::shared_ptr<DmaAllocator> allocator);
    uint64_t getMva() override { return 0; }
    uint64_t getSecMva() override { return 0; }
};

}  // namespace vcodec::util
