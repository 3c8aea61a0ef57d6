// memfd-backed allocations and their native handles.
#include <C2BlockInternal.h>

#include "C2GraphicLayouts.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <log/log.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#undef LOG_TAG
#define LOG_TAG "C2Allocation"

namespace {

// Written by the Create functions and tested by the matching parser, which refuses a handle
// carrying another marker.
constexpr int kLinearMagic = 0x4b4c494e;   // marks handles of linear allocations
constexpr int kGraphicMagic = 0x4b475241;  // marks handles of graphic allocations

// Ints of a linear handle after its descriptor.
enum LinearInt { kLenLo, kLenHi, kLinearMarker, kLinearInts };
// Ints of a graphic handle after its descriptor.
enum GraphicInt {
    // The order is the handle's layout, shared by Create and ParseHandle. New entries go before
    // kGraphicInts, which doubles as the count passed to native_handle_create and checked when
    // parsing.
    kGraphicMarker,
    kWidth,
    kHeight,
    kFormat,
    kUsageLo,
    kUsageHi,
    kIdLo,
    kIdHi,
    kGeneration,
    kProducerLo,
    kProducerHi,
    kSlot,
    kSizeLo,
    kSizeHi,
    kGraphicInts
};

// Atomic, so concurrent Create calls get different ids; the first allocation gets 1.
std::atomic<uint64_t> gNextBufferId{1};

// The file behind a descriptor.
struct FileId {
    // Device and inode together name the file itself, so a duplicated descriptor with another
    // number still compares equal.
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// Leaves *id untouched on failure, which covers a negative or closed descriptor.
bool GetFileId(int fd, FileId* id) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

// Live graphic allocations by buffer id, so that a handle is only believed while its allocation
// lives and while its descriptor still refers to that allocation's memory (a stale or forged
// handle with the right numbers is refused).
class LiveGraphicAllocations {
public:
    void add(uint64_t bufferId, const FileId& file) {
        std::lock_guard<std::mutex> lock(mLock);
        mFiles[bufferId] = file;
    }
    void remove(uint64_t bufferId) {
        std::lock_guard<std::mutex> lock(mLock);
        mFiles.erase(bufferId);
    }
    bool matches(uint64_t bufferId, int fd) const {
        FileId file;
        // The fstat call needs no shared state, so it runs before the lock is taken.
        if (!GetFileId(fd, &file)) return false;
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mFiles.find(bufferId);
        // Both parts are needed: the id shows that the allocation lives, and the file comparison
        // catches a descriptor number that was closed and reused for something else.
        return it != mFiles.end() && it->second == file;
    }

private:
    mutable std::mutex mLock;
    std::map<uint64_t, FileId> mFiles;
};

LiveGraphicAllocations& GetLiveGraphicAllocations() {
    // Not deleted, so an allocation destroyed during static destruction can still call remove().
    static LiveGraphicAllocations* live = new LiveGraphicAllocations;  // used until the end
    return *live;
}

int Lo(uint64_t v) { return int(uint32_t(v)); }
int Hi(uint64_t v) { return int(uint32_t(v >> 32)); }
// The uint32_t casts stop a negative low half from spreading its sign into the high half: lo -1
// and hi 1 give 0x1ffffffff. Join(Lo(v), Hi(v)) returns v.
uint64_t Join(int lo, int hi) { return uint64_t(uint32_t(lo)) | uint64_t(uint32_t(hi)) << 32; }

// A memfd of |size| bytes, or -1.
int MakeMemfd(const char* name, uint64_t size) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        ALOGE("memfd_create failed: %s", strerror(errno));
        return -1;
    }
    // A new memfd is empty, and touching mapped pages beyond the end of the file raises SIGBUS, so
    // the size has to be set before anyone maps it.
    if (ftruncate(fd, off_t(size)) != 0) {
        ALOGE("ftruncate to %llu bytes failed: %s", (unsigned long long)size, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Closing comes first because it reads the descriptors from the handle that the second call frees.
void CloseHandle(native_handle_t* handle) {
    if (handle) {
        native_handle_close(handle);
        native_handle_delete(handle);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

c2_status_t C2MappedMemory::Map(int fd, size_t length, bool writable,
                                std::shared_ptr<C2MappedMemory>* mapping) {
    // mmap rejects a length of 0, so that case is reported here with the same status as a failed
    // mapping.
    if (fd < 0 || length == 0) return C2_NO_MEMORY;
    const int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    // MAP_SHARED makes writes visible to other mappings of the same memfd; a private mapping would
    // keep them to itself. The mapping stays valid after fd is closed.
    void* base = mmap(nullptr, length, prot, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ALOGE("mmap of %zu bytes failed: %s", length, strerror(errno));
        return C2_NO_MEMORY;
    }
    mapping->reset(new C2MappedMemory(static_cast<uint8_t*>(base), length));
    return C2_OK;
}

// Unmaps the same base and length that Map() obtained, so pointers into the memory end with the
// last reference to this object.
C2MappedMemory::~C2MappedMemory() { munmap(mBase, mLength); }

// ---------------------------------------------------------------------------------------------

c2_status_t C2LinearAllocation::Create(uint32_t capacity, C2MemoryUsage usage,
                                       std::shared_ptr<C2LinearAllocation>* allocation) {
    if (capacity == 0) return C2_BAD_VALUE;
    int fd = MakeMemfd("c2-linear", capacity);
    if (fd < 0) return C2_NO_MEMORY;
    native_handle_t* handle = native_handle_create(1, kLinearInts);
    if (!handle) {
        // Until the descriptor is stored in a handle nothing else owns it, so this path closes it
        // directly.
        close(fd);
        return C2_NO_MEMORY;
    }
    handle->data[0] = fd;
    int* ints = &handle->data[1];
    ints[kLenLo] = Lo(capacity);
    // capacity has 32 bits, so this half is 0 here; the handle still carries a 64-bit length,
    // which C2ParseLinearHandle joins again.
    ints[kLenHi] = Hi(capacity);
    ints[kLinearMarker] = kLinearMagic;
    // From here the allocation owns the handle, and its destructor closes the descriptor with it.
    allocation->reset(new C2LinearAllocation(handle, capacity, usage));
    return C2_OK;
}

C2LinearAllocation::~C2LinearAllocation() { CloseHandle(mHandle); }

int C2LinearAllocation::fd() const { return mHandle->data[0]; }

c2_status_t C2LinearAllocation::map(bool writable, std::shared_ptr<C2MappedMemory>* mapping) const {
    // Protected memory is not mapped for the CPU, for reading or for writing.
    if (mUsage.isProtected()) return C2_REFUSED;
    return C2MappedMemory::Map(fd(), mCapacity, writable, mapping);
}

// The descriptor handed back still belongs to the handle, so the caller must not close it. Both
// outputs are written only on success.
bool C2ParseLinearHandle(const C2Handle* handle, int* fd, uint64_t* length) {
    // The counts are checked before data is indexed, since they tell how many ints follow the
    // descriptor.
    if (!handle || handle->version != int(sizeof(native_handle_t)) || handle->numFds != 1 ||
        handle->numInts != kLinearInts) {
        return false;
    }
    const int* ints = &handle->data[1];
    if (ints[kLinearMarker] != kLinearMagic) return false;
    *fd = handle->data[0];
    *length = Join(ints[kLenLo], ints[kLenHi]);
    return true;
}

// ---------------------------------------------------------------------------------------------

c2_status_t C2GraphicAllocation::Create(uint32_t width, uint32_t height, uint32_t format,
                                        C2MemoryUsage usage,
                                        std::shared_ptr<C2GraphicAllocation>* allocation) {
    C2GraphicAllocationInfo info;
    // Besides checking the request, this fills in allocationSize, which sizes the memfd below.
    if (!kyn::c2::ComputeGraphicLayout(width, height, format, &info)) {
        ALOGW("cannot allocate %ux%u pictures of format 0x%x", width, height, format);
        return C2_BAD_VALUE;
    }
    info.usage = usage.expected;
    // Taken after the layout check, so a refused size uses up no id; a later failure just leaves a
    // gap in the sequence.
    info.bufferId = gNextBufferId.fetch_add(1);
    int fd = MakeMemfd("c2-graphic", info.allocationSize);
    if (fd < 0) return C2_NO_MEMORY;
    FileId file;
    // Without the file's identity the allocation could not be registered, so a failed lookup takes
    // the same cleanup path as a failed handle.
    native_handle_t* handle =
            GetFileId(fd, &file) ? native_handle_create(1, kGraphicInts) : nullptr;
    if (!handle) {
        close(fd);
        return C2_NO_MEMORY;
    }
    handle->data[0] = fd;
    int* ints = &handle->data[1];
    ints[kGraphicMarker] = kGraphicMagic;
    ints[kWidth] = int(width);
    ints[kHeight] = int(height);
    ints[kFormat] = int(format);
    ints[kUsageLo] = Lo(info.usage);
    ints[kUsageHi] = Hi(info.usage);
    ints[kIdLo] = Lo(info.bufferId);
    ints[kIdHi] = Hi(info.bufferId);
    ints[kGeneration] = int(info.generation);
    ints[kProducerLo] = Lo(info.producerId);
    ints[kProducerHi] = Hi(info.producerId);
    ints[kSlot] = int(info.producerSlot);
    ints[kSizeLo] = Lo(info.allocationSize);
    ints[kSizeHi] = Hi(info.allocationSize);
    // Registered before the caller receives the allocation, because ParseHandle refuses a handle
    // whose id is not listed.
    GetLiveGraphicAllocations().add(info.bufferId, file);
    allocation->reset(new C2GraphicAllocation(handle, info));
    return C2_OK;
}

C2GraphicAllocation::~C2GraphicAllocation() {
    // The entry goes before the descriptor is closed. In the reverse order the id would still be
    // listed after its memory was released, when the inode number could already belong to a new
    // file.
    GetLiveGraphicAllocations().remove(mInfo.bufferId);
    CloseHandle(mHandle);
}

int C2GraphicAllocation::fd() const { return mHandle->data[0]; }

c2_status_t C2GraphicAllocation::map(bool writable,
                                     std::shared_ptr<C2MappedMemory>* mapping) const {
    if (C2MemoryUsage(mInfo.usage).isProtected()) return C2_REFUSED;
    return C2MappedMemory::Map(fd(), mInfo.allocationSize, writable, mapping);
}

bool C2GraphicAllocation::ParseHandle(const C2Handle* handle, C2GraphicAllocationInfo* info) {
    if (!handle || handle->version != int(sizeof(native_handle_t)) || handle->numFds != 1 ||
        handle->numInts != kGraphicInts) {
        return false;
    }
    const int* ints = &handle->data[1];
    if (ints[kGraphicMarker] != kGraphicMagic) return false;
    // Filled separately and copied at the end, so *info keeps its old contents when a check fails.
    C2GraphicAllocationInfo out;
    // The layout is computed again from width, height and format, as the handle carries just these
    // and the total size.
    if (!kyn::c2::ComputeGraphicLayout(uint32_t(ints[kWidth]), uint32_t(ints[kHeight]),
                                       uint32_t(ints[kFormat]), &out)) {
        return false;
    }
    // A handle whose size does not match its own description was not made here.
    if (out.allocationSize != Join(ints[kSizeLo], ints[kSizeHi])) return false;
    out.usage = Join(ints[kUsageLo], ints[kUsageHi]);
    out.bufferId = Join(ints[kIdLo], ints[kIdHi]);
    out.generation = uint32_t(ints[kGeneration]);
    out.producerId = Join(ints[kProducerLo], ints[kProducerHi]);
    out.producerSlot = uint32_t(ints[kSlot]);
    // Compares the file and not the descriptor number, so a cloned handle with a duplicated
    // descriptor is accepted while the original allocation lives.
    if (!GetLiveGraphicAllocations().matches(out.bufferId, handle->data[0])) return false;
    *info = out;
    return true;
}
