/*
 * Provides shared memory backed by dma-buf descriptors, either newly allocated from a heap or
 * duplicated from an imported descriptor. allocate() obtains the descriptor and, for non-secure
 * memory, maps it for the CPU; release() undoes both and also serves as cleanup after a failed
 * mapping. DmaMemorySecure uses the same code with a flag that picks another heap and leaves out
 * the mapping.
 */
#include "MemoryImpl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <BufferAllocator/BufferAllocator.h>
#include <log/log.h>

#define LOG_TAG_MEMORY "memory_c2"
#define MEMLOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY, __VA_ARGS__)

namespace vcodec::util {

namespace {
constexpr const char* kHeap = "kyn_mm";
constexpr const char* kSecureHeap = "kyn_svp_region";
constexpr unsigned kHeapFlags = 0;
constexpr size_t kLegacyAlign = 1024;
}  // namespace

DmaAllocator::DmaAllocator() : mAllocator(std::make_shared<BufferAllocator>()) {}

DmaMemory::DmaMemory(int size, bool isEncoder, int importFd,
                     std::shared_ptr<DmaAllocator> allocator)
    : DmaMemory(size, isEncoder, importFd, std::move(allocator), false) {}

DmaMemory::DmaMemory(int size, bool isEncoder, int importFd,
                     std::shared_ptr<DmaAllocator> allocator, bool secure)
    : MemoryImpl(size, isEncoder, importFd), mAllocator(std::move(allocator)), mSecure(secure) {}

DmaMemory::~DmaMemory() { release(); }

int64_t DmaMemory::getDevice() { return reinterpret_cast<int64_t>(mAllocator.get()); }

bool DmaMemory::reallocate(int size) {
    if (mAllocated && size == mSize) return true;
    // The old buffer goes before mSize changes, because munmap needs the size it was mapped with.
    release();
    mSize = size;
    return allocate();
}

// Calling it again on allocated memory succeeds without doing anything; a size below 1 fails.
bool DmaMemory::allocate() {
    const char* who = mSecure ? "[DmaMemorySecure]" : "[DmaMemory]";
    if (!mAllocator) {
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG_MEMORY, "%s allocate dma allocator", who);
        mAllocator = std::make_shared<DmaAllocator>();
    }
    if (mAllocated) return true;
    if (mSize < 1) return false;
    if (mImportFd != -1) {
        // The duplicate belongs to this object, so release() can close it while the importer's
        // descriptor stays open.
        mFd = dup(mImportFd);
        if (mFd < 0) {
            MEMLOGE("allocate dup failed.");
            mFd = -1;
            return false;
        }
    } else {
        mFd = mAllocator->get()->Alloc(mSecure ? kSecureHeap : kHeap, static_cast<size_t>(mSize),
                                       kHeapFlags, kLegacyAlign);
        if (mFd < 0) {
            if (mSecure) {
                MEMLOGE("[DmaMemorySecure] allocate allocator Alloc failed.");
            } else {
                MEMLOGE("allocate allocator Alloc failed.");
            }
            mFd = -1;
            return false;
        }
    }
    // Secure memory gets no CPU mapping, so mVa stays null and mMva stays 0 after a successful
    // allocation.
    if (!mSecure) {
        void* address = mmap(nullptr, static_cast<size_t>(mSize), PROT_READ | PROT_WRITE,
                             MAP_SHARED, mFd, 0);
        if (address == MAP_FAILED) {
            MEMLOGE("allocate allocator mmap failed.");
            // mVa is still null at this point, so this only closes the descriptor and resets the
            // fields.
            release();
            return false;
        }
        mVa = address;
        mMva = reinterpret_cast<uint64_t>(address);
    }
    // There is no separate handle here; the descriptor stands for it and is closed only once,
    // through mFd.
    mHandle = mFd;
    mAllocated = true;
    return true;
}

// Each resource is tested before it is freed and its field is reset afterwards, so a second call
// finds nothing to undo. The destructor relies on this after an explicit release().
void DmaMemory::release() {
    if (mVa) munmap(mVa, static_cast<size_t>(mSize));
    mVa = nullptr;
    if (mFd >= 0) close(mFd);
    mFd = -1;
    mHandle = -1;
    mMva = 0;
    mAllocated = false;
}

// Needs a successful allocate() first, since the allocator and descriptor are used as they stand.
void DmaMemory::beginCpuAccess(CacheSyncType type) {
    mAllocator->get()->CpuSyncStart(static_cast<unsigned>(mFd), static_cast<SyncType>(type));
}

void DmaMemory::endCpuAccess(CacheSyncType type) {
    mAllocator->get()->CpuSyncEnd(static_cast<unsigned>(mFd), static_cast<SyncType>(type));
}

bool DmaMemory::cacheSync(CacheSyncType type) {
    if (!ensureAllocated("DmaMemory")) return false;
    switch (type) {
        case CACHE_SYNC_FOR_CPU:
            mAllocator->get()->CpuSyncEnd(static_cast<unsigned>(mFd), kSyncRead);
            return true;
        case CACHE_SYNC_FOR_DEVICE:
            // Start and end are issued back to back because the CPU writes have already happened;
            // the pair exists only for its cache maintenance.
            mAllocator->get()->CpuSyncStart(static_cast<unsigned>(mFd), kSyncWrite);
            mAllocator->get()->CpuSyncEnd(static_cast<unsigned>(mFd), kSyncWrite);
            return true;
    }
    MEMLOGE("[DmaMemory] cacheSync, undefined type: %d ", static_cast<int>(type));
    return false;
}

DmaMemorySecure::DmaMemorySecure(int size, bool isEncoder, int importFd,
                                 std::shared_ptr<DmaAllocator> allocator)
    : DmaMemory(size, isEncoder, importFd, std::move(allocator), true) {}

}  // namespace vcodec::util
