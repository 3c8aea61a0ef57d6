/*
 * Picks one of two kernel allocators, ION or DMA-BUF heaps, and puts one interface over both. A
 * MemoryDevice owns the allocator connection, and a Memory owns one buffer whose work is done by
 * the MemoryImpl subclass chosen in its constructor. Both decide their type for themselves through
 * decideType, then leave it in a process-wide atomic that the log lines and processType() read.
 * After construction, the Memory accessors simply forward to the implementation.
 */
#include <vcodec/util/Memory.h>

#include <linux/dma-buf.h>
#include <sys/ioctl.h>

#include <atomic>

#include <BufferAllocator/BufferAllocator.h>
#include <log/log.h>

#include "MemoryImpl.h"

#define LOG_TAG_MEMORY "memory_c2"

namespace vcodec::util {

namespace {

// Each constructor swaps its own type in here, so the value is that of the latest object built,
// not of a particular one. The swap is atomic, so of several threads building devices at once just
// one sees MEMORY_TYPE_NONE.
std::atomic<uint32_t> gDeviceType{MEMORY_TYPE_NONE};
std::atomic<uint32_t> gMemoryType{MEMORY_TYPE_NONE};

// ION wins whenever the running system supports it; secure only selects the variant. With ION
// support and secure set the result is MEMORY_TYPE_ION_SECURE, without support
// MEMORY_TYPE_DMA_SECURE.
uint32_t decideType(bool secure) {
    const bool ion = BufferAllocator::CheckIonSupport();
    if (secure) return ion ? MEMORY_TYPE_ION_SECURE : MEMORY_TYPE_DMA_SECURE;
    return ion ? MEMORY_TYPE_ION : MEMORY_TYPE_DMA;
}

bool isIon(uint32_t type) { return type == MEMORY_TYPE_ION || type == MEMORY_TYPE_ION_SECURE; }

}  // namespace

MemoryDevice::MemoryDevice(bool secure) : mType(decideType(secure)) {
    // Each device keeps what it decided; the process-wide value only feeds the log lines.
    const uint32_t previous = gDeviceType.exchange(mType);
    if (!secure) {
        if (previous == MEMORY_TYPE_NONE) {
            __android_log_print(
                    ANDROID_LOG_DEBUG, LOG_TAG_MEMORY, "%s",
                    isIon(mType) ? "[MemoryDevice] ION_MEMORY" : "[MemoryDevice] DMA_MEMORY");
        } else {
            // The number logged is the type of the device built before this one, not of the new
            // one.
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY,
                                "[MemoryDevice] MemoryDevice type %d", static_cast<int>(previous));
        }
    } else if (isIon(mType)) {
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG_MEMORY, "[MemoryDevice] ION_SECURE_MEMORY");
    }
    // Just one of the two pointers is filled; the other stays null, which is why getHandle checks
    // the type first.
    if (isIon(mType)) {
        mIonDevice = std::make_shared<IonDev>();
    } else {
        mDmaAllocator = std::make_shared<DmaAllocator>();
    }
}

// The meaning depends on the type: a file descriptor for ION, the allocator's address for DMA. 0
// stands for no device.
int64_t MemoryDevice::getHandle() const {
    if (isIon(mType)) return mIonDevice ? mIonDevice->fd() : 0;
    if (mType == MEMORY_TYPE_DMA || mType == MEMORY_TYPE_DMA_SECURE) {
        return mDmaAllocator ? reinterpret_cast<int64_t>(mDmaAllocator->get()) : 0;
    }
    return 0;
}

void MemoryDevice::setBufferName(int fd, const char* name) {
    // The ioctl belongs to dma-buf descriptors, so ION devices return without trying it. A failure
    // is logged and otherwise ignored.
    if (mType != MEMORY_TYPE_DMA && mType != MEMORY_TYPE_DMA_SECURE) return;
    if (ioctl(fd, DMA_BUF_SET_NAME, name) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY,
                            "[Memory] DMA_BUF_SET_NAME failed for %s", name ? name : "");
    }
}

uint32_t MemoryDevice::processType() { return gDeviceType.load(); }

Memory::Memory(int size, bool isEncoder, bool secure, int importFd,
               std::shared_ptr<MemoryDevice> device)
    : mType(decideType(secure)) {
    const uint32_t previous = gMemoryType.exchange(mType);
    if (secure) {
        __android_log_print(
                ANDROID_LOG_DEBUG, LOG_TAG_MEMORY, "%s",
                isIon(mType) ? "[Memory] ION_SECURE_MEMORY" : "[Memory] DMA_SECURE_MEMORY");
    } else if (previous == MEMORY_TYPE_NONE) {
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG_MEMORY, "%s",
                            isIon(mType) ? "[Memory] ION_MEMORY" : "[Memory] DMA_MEMORY");
    }
    // Callers may share one device among many buffers; without one, this buffer gets its own. The
    // false does not limit secure buffers, because the allocator class depends on ION or DMA
    // alone.
    if (!device) device = std::make_shared<MemoryDevice>(false);
    switch (mType) {
        case MEMORY_TYPE_ION:
            mImpl = std::make_shared<IonMemory>(size, isEncoder, importFd, device->ionDevice());
            break;
        case MEMORY_TYPE_ION_SECURE:
            mImpl = std::make_shared<IonMemorySecure>(size, isEncoder, importFd,
                                                      device->ionDevice());
            break;
        case MEMORY_TYPE_DMA:
            mImpl = std::make_shared<DmaMemory>(size, isEncoder, importFd, device->dmaAllocator());
            break;
        // decideType has four results, so this branch is reached for MEMORY_TYPE_DMA_SECURE.
        default:
            mImpl = std::make_shared<DmaMemorySecure>(size, isEncoder, importFd,
                                                      device->dmaAllocator());
            break;
    }
    // A size of 0 or less leaves the object usable but without memory. The result is not passed on
    // here, so callers learn of a failed allocation from isAllocated().
    if (size >= 1) mImpl->reallocate(size);
}

Memory::~Memory() { mImpl.reset(); }

// No null check is needed in these forwarders, since each branch of the constructor's switch sets
// mImpl.
void* Memory::get() { return mImpl->get(); }
int Memory::getSize() { return mImpl->getSize(); }
int Memory::getMemoryFd() { return mImpl->getMemoryFd(); }
uint64_t Memory::getMva() { return mImpl->getMva(); }
uint64_t Memory::getSecMva() { return mImpl->getSecMva(); }
int64_t Memory::getHandle() { return mImpl->getHandle(); }
bool Memory::isAllocated() { return mImpl->isAllocated(); }
uint32_t Memory::processType() { return gMemoryType.load(); }

}  // namespace vcodec::util
