/*
 * Provides buffers from the ion allocator, covering both the legacy interface with separate
 * handles and the modern one that works on descriptors alone. allocate() allocates or imports a
 * buffer, maps it if mapped() asks for that, and then calls queryAddresses(). Device addresses and
 * cache maintenance go through vendor ioctls whose arguments are packed by hand into an 80-byte
 * record. release() frees whatever has been acquired so far, so it also cleans up after a partial
 * failure.
 */
#include "MemoryImpl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <ion/ion.h>
#include <ion/ion_vendor.h>
#include <log/log.h>

#define LOG_TAG_MEMORY "memory_c2"
#define MEMLOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY, __VA_ARGS__)

namespace vcodec::util {

namespace {
constexpr size_t kIonAlign = 1024;
constexpr unsigned kIonHeapMask = 1024;
constexpr unsigned kIonFlags = 1;
constexpr size_t kVendorRecordSize = 80;
constexpr uint32_t kDeviceAddressCommand = 8;
constexpr uint32_t kEncoderPort = 12;
constexpr uint32_t kOtherPort = 8;
constexpr int kAddressAttempts = 10;

// These helpers use memcpy with byte offsets, so the record needs no particular alignment; values
// are stored in host byte order.
void put32(uint8_t* record, size_t at, uint32_t value) { std::memcpy(record + at, &value, 4); }
void put64(uint8_t* record, size_t at, uint64_t value) { std::memcpy(record + at, &value, 8); }
uint64_t get64(const uint8_t* record, size_t at) {
    uint64_t value = 0;
    std::memcpy(&value, record + at, 8);
    return value;
}
}  // namespace

IonDev::IonDev() : mFd(ion_open()) {
    if (mFd < 0) {
        MEMLOGE("ion_open failed.");
        LOG_ALWAYS_FATAL("ion_open failed.");
    }
}

IonDev::~IonDev() {
    if (mFd >= 0) ion_close(mFd);
    mFd = -1;
}

IonMemory::IonMemory(int size, bool isEncoder, int importFd, std::shared_ptr<IonDev> device)
    : MemoryImpl(size, isEncoder, importFd), mDevice(std::move(device)) {}

IonMemory::~IonMemory() { release(); }

int64_t IonMemory::getDevice() { return mDevice ? mDevice->fd() : -1; }

bool IonMemory::reallocate(int size) {
    if (mAllocated && size == mSize) return true;
    // Has to come before the new size is stored, because release() unmaps mSize bytes.
    release();
    mSize = size;
    return allocate();
}

bool IonMemory::allocate() {
    if (!mDevice) mDevice = std::make_shared<IonDev>();
    if (mAllocated) return true;
    if (mSize < 1) return false;
    const int device = mDevice->fd();
    // Remembered in a member because release() must know whether mHandle is a real ion handle or
    // just a descriptor.
    mLegacy = ion_is_legacy(device) != 0;
    // Failures below only clear this flag, so that a single release() further down can undo any
    // step that did succeed.
    bool ok = true;
    if (mImportFd != -1) {
        if (!mLegacy) {
            // A duplicate lets this object close its descriptor without affecting the importer's.
            mFd = dup(mImportFd);
            if (mFd < 0) {
                MEMLOGE("allocate dup failed.");
                ok = false;
            }
        } else {
            int ret = ion_import(device, mImportFd, &mHandle);
            if (ret != 0) {
                MEMLOGE("allocate ion_import failed. import_fd=%d, ret=%x", mImportFd, ret);
                mHandle = -1;
                ok = false;
            } else if (ion_share(device, mHandle, &mFd) != 0) {
                // The imported handle stays in mHandle, so the release() below still frees it.
                MEMLOGE("allocate ion_share failed.");
                mFd = -1;
                ok = false;
            }
        }
    } else if (!mLegacy) {
        if (ion_alloc_fd(device, mSize, kIonAlign, kIonHeapMask, kIonFlags, &mFd) != 0) {
            MEMLOGE("allocate ion_alloc_fd failed.");
            mFd = -1;
            ok = false;
        }
    } else {
        int ret = ion_alloc(device, mSize, kIonAlign, kIonHeapMask, kIonFlags, &mHandle);
        if (ret != 0) {
            MEMLOGE("allocate ion_alloc failed. size=%d, ret=%x", mSize, ret);
            mHandle = -1;
            ok = false;
        } else if (ion_share(device, mHandle, &mFd) != 0) {
            MEMLOGE("allocate ion_share failed.");
            mFd = -1;
            ok = false;
        }
    }
    // Modern ion has no handles: the buffer's descriptor stands for it.
    if (ok && !mLegacy) mHandle = mFd;
    if (ok && mapped()) {
        unsigned char* address = nullptr;
        if (ion_map(device, mHandle, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, 0, &address,
                    &mMapFd) != 0 ||
            !address) {
            MEMLOGE("allocate ion_map failed.");
            mMapFd = -1;
            ok = false;
        } else {
            mVa = address;
        }
    }
    if (!ok) {
        release();
        return false;
    }
    // Set before queryAddresses(), because the secure version refuses to run on unallocated
    // memory. Its result is not used: the allocation succeeds even if the address is not known
    // yet, and getSecMva() asks again.
    mAllocated = true;
    queryAddresses();
    return true;
}

void IonMemory::release() {
    if (mVa) munmap(mVa, static_cast<size_t>(mSize));
    mVa = nullptr;
    if (mMapFd >= 0) close(mMapFd);
    mMapFd = -1;
    if (mFd >= 0) close(mFd);
    // On modern ion mHandle equals the descriptor closed just above, so only a legacy handle is
    // freed separately.
    if (mLegacy && mHandle >= 0 && mDevice) {
        if (ion_free(mDevice->fd(), mHandle) != 0) MEMLOGE("ion_free error");
    }
    // Resetting all fields makes a repeated call, such as the one from the destructor, find
    // nothing to free.
    mFd = -1;
    mHandle = -1;
    mMva = 0;
    mSecureMva = 0;
    mAllocated = false;
}

// Returns 0 when no address could be obtained. A failed attempt is followed by a 1000-microsecond
// sleep, so ten failures block the caller for at least 10 ms.
uint64_t IonMemory::queryDeviceAddress() {
    uint8_t record[kVendorRecordSize];
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        // The record is rebuilt on each attempt, since the same buffer also receives the reply and
        // may hold leftovers from a failed call.
        std::memset(record, 0, sizeof(record));
        put32(record, 0, kDeviceAddressCommand);
        put32(record, 8, static_cast<uint32_t>(mHandle));
        put32(record, 16, mIsEncoder ? kEncoderPort : kOtherPort);
        // The request uses offsets 0, 8 and 16; the eight-byte address is read back from offset
        // 40.
        if (ion_vendor_ioctl(mDevice->fd(), 1, record) == 0) return get64(record, 40);
        MEMLOGE("Get Physical Address: %x failed, retry", static_cast<unsigned>(mHandle));
        usleep(1000);
    }
    return 0;
}

// Looks the address up once and keeps it. Zero stands for not known, so a failed lookup is tried
// again on the next call.
bool IonMemory::getPhy() {
    if (mAllocated && mMva != 0) return true;
    if (!mAllocated || !mDevice) return false;
    mMva = queryDeviceAddress();
    if (mMva == 0) {
        MEMLOGE("[FATAL] Get Physical Address: %x failed!!", static_cast<unsigned>(mHandle));
        return false;
    }
    return true;
}

// The first call may block while the lookup is retried; the result is 0 if it fails or nothing is
// allocated.
uint64_t IonMemory::getMva() {
    getPhy();
    return mMva;
}

bool IonMemory::cacheSync(CacheSyncType type) {
    if (!ensureAllocated("IONMemory")) return false;
    if (type != CACHE_SYNC_FOR_CPU && type != CACHE_SYNC_FOR_DEVICE) {
        MEMLOGE("[IonMemory] cacheSync, undefined type: %d ", static_cast<int>(type));
        return false;
    }
    uint8_t record[kVendorRecordSize] = {};
    // The fields must not overlap: the handle takes bytes 8 to 11, the address 16 to 23, the size
    // 24 to 27 and the sync type 28 to 31.
    put32(record, 8, static_cast<uint32_t>(mHandle));
    put64(record, 16, reinterpret_cast<uint64_t>(mVa));
    put32(record, 24, static_cast<uint32_t>(mSize));
    put32(record, 28, type);
    if (ion_vendor_ioctl(mDevice->fd(), 0, record) != 0) {
        MEMLOGE("[IonMemory] cacheSync fail, type: %d VA: %p size %d handle: 0x%x",
                static_cast<int>(type), mVa, mSize, static_cast<unsigned>(mHandle));
        return false;
    }
    return true;
}

IonMemorySecure::IonMemorySecure(int size, bool isEncoder, int importFd,
                                 std::shared_ptr<IonDev> device)
    : IonMemory(size, isEncoder, importFd, std::move(device)) {}

bool IonMemorySecure::queryAddresses() {
    if (!mAllocated || !mDevice) return false;
    // The address is only tested here and not stored, so mMva remains unset until getMva() is
    // called.
    if (queryDeviceAddress() == 0) {
        MEMLOGE("[FATAL] Get Physical Address: %x failed!!", static_cast<unsigned>(mHandle));
        return false;
    }
    uint8_t record[kVendorRecordSize] = {};
    put32(record, 0, 1);
    put32(record, 8, static_cast<uint32_t>(mHandle));
    if (ion_vendor_ioctl(mDevice->fd(), 0, record) != 0) {
        MEMLOGE("[FATAL]IOCTL HEAP_CTRL_OP Get Phys failed!\n");
        return false;
    }
    // The reply comes back in the same record, here as eight bytes at offset 16.
    mSecureMva = get64(record, 16);
    return true;
}

// Asks the driver on each call. If that fails, the last address obtained is returned, which is 0
// after a release().
uint64_t IonMemorySecure::getSecMva() {
    queryAddresses();
    return mSecureMva;
}

}  // namespace vcodec::util
