// The ion library and the maker's extension over memfd.
#include <ion/ion.h>
#include <ion/ion_vendor.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "StandIn.h"

using namespace kyn::memory::internal;

namespace {
// Made-up addresses: a handle's address is its base plus the handle times the step, so handle 3
// gives 0x40300000 here and 0x80300000 in the secure range. The 64-bit constants keep the product
// from wrapping at 32 bits.
constexpr uint64_t kDeviceAddressBase = 0x40000000ull;
constexpr uint64_t kSecureAddressBase = 0x80000000ull;
constexpr uint64_t kAddressStep = 0x100000ull;
}  // namespace

extern "C" {

int ion_open(void) {
    if (RecordCall("ion_open", {})) return -ENODEV;
    // A real descriptor, so that opening and closing can be counted like the device's.
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

int ion_close(int fd) {
    // Recorded for the log only: the descriptor is closed even when a failure was set for this
    // name.
    RecordCall("ion_close", {fd});
    return close(fd);
}

int ion_is_legacy(int fd) {
    RecordCall("ion_is_legacy", {fd});
    return IonLegacy() ? 1 : 0;
}

int ion_alloc(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
              ion_user_handle_t* handle) {
    // As in the other calls here, logging and injected failures come before the argument checks,
    // so a refused call is still counted.
    if (RecordCall("ion_alloc", {fd, static_cast<int64_t>(len), static_cast<int64_t>(align),
                                 heap_mask, flags})) {
        return -ENOMEM;
    }
    if (!handle || len == 0) return -EINVAL;
    const int buffer = NewBuffer("ion", len);
    // From here the handle table owns the descriptor, and ion_free closes it.
    if (buffer < 0) return -ENOMEM;
    *handle = NewHandle(buffer);
    return 0;
}

// Unlike ion_alloc, hands the descriptor straight to the caller, who must close it; no handle is
// made, so LiveIonHandles does not count it.
int ion_alloc_fd(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
                 int* handle_fd) {
    if (RecordCall("ion_alloc_fd", {fd, static_cast<int64_t>(len), static_cast<int64_t>(align),
                                    heap_mask, flags})) {
        return -ENOMEM;
    }
    if (!handle_fd || len == 0) return -EINVAL;
    const int buffer = NewBuffer("ion", len);
    if (buffer < 0) return -ENOMEM;
    *handle_fd = buffer;
    return 0;
}

int ion_free(int fd, ion_user_handle_t handle) {
    // An injected failure leaves the handle allocated, so it can still be freed later.
    if (RecordCall("ion_free", {fd, handle})) return -EINVAL;
    // An unknown or already freed handle answers -EINVAL.
    return FreeHandle(handle) ? 0 : -EINVAL;
}

int ion_map(int fd, ion_user_handle_t handle, size_t length, int prot, int flags, off_t offset,
            unsigned char** ptr, int* map_fd) {
    if (RecordCall("ion_map", {fd, handle, static_cast<int64_t>(length), prot, flags, offset})) {
        return -ENOMEM;
    }
    if (!ptr || !map_fd) return -EINVAL;
    // A legacy handle names a buffer of ours; otherwise the handle is the buffer's descriptor.
    int buffer = HandleFd(handle);
    // Lets callers of ion_alloc_fd pass their descriptor as the handle. The table is asked first,
    // so a number that is both a live handle and a descriptor is taken as the handle.
    if (buffer < 0) buffer = handle;
    void* address = mmap(nullptr, length, prot, flags, buffer, offset);
    if (address == MAP_FAILED) return -errno;
    // The caller gets a descriptor of its own, which stays open after the handle is freed.
    const int mapped = dup(buffer);
    if (mapped < 0) {
        // Undoes the mapping, since the caller gets neither output on failure and could not unmap
        // it.
        munmap(address, length);
        return -errno;
    }
    *ptr = static_cast<unsigned char*>(address);
    *map_fd = mapped;
    return 0;
}

int ion_share(int fd, ion_user_handle_t handle, int* share_fd) {
    if (RecordCall("ion_share", {fd, handle})) return -EINVAL;
    const int buffer = HandleFd(handle);
    // Only handles from the table can be shared; there is no fallback to a descriptor as in
    // ion_map.
    if (buffer < 0 || !share_fd) return -EINVAL;
    *share_fd = dup(buffer);
    return *share_fd < 0 ? -errno : 0;
}

int ion_import(int fd, int share_fd, ion_user_handle_t* handle) {
    if (RecordCall("ion_import", {fd, share_fd})) return -EINVAL;
    if (!handle) return -EINVAL;
    // The new handle owns a duplicate, so the caller may close share_fd and the buffer lives on.
    // Importing twice gives two handles, each to be freed.
    const int buffer = dup(share_fd);
    if (buffer < 0) return -errno;
    *handle = NewHandle(buffer);
    return 0;
}

int ion_vendor_ioctl(int fd, unsigned int cmd, void* record) {
    uint32_t word0 = 0;
    uint32_t handle = 0;
    // Reads the words at offsets 0 and 8 for the log before anything is decided, so a non-null
    // record needs at least 12 readable bytes. A null record is logged with zeros and refused
    // afterwards.
    if (record) {
        std::memcpy(&word0, record, 4);
        std::memcpy(&handle, static_cast<uint8_t*>(record) + 8, 4);
    }
    if (RecordCall("ion_vendor_ioctl", {fd, cmd, word0, handle})) return -EIO;
    if (!record) return -EINVAL;
    uint8_t* bytes = static_cast<uint8_t*>(record);
    // Writes eight bytes at offset 40, so this record must be at least 48 bytes long.
    if (cmd == 1 && word0 == 8) {
        const uint64_t address = kDeviceAddressBase + handle * kAddressStep;
        std::memcpy(bytes + 40, &address, sizeof(address));
        return 0;
    }
    // Here the address goes to offset 16, which needs a record of at least 24 bytes.
    if (cmd == 0 && word0 == 1) {
        const uint64_t address = kSecureAddressBase + handle * kAddressStep;
        std::memcpy(bytes + 16, &address, sizeof(address));
        return 0;
    }
    return cmd == 0 ? 0 : -EINVAL;  // cache maintenance has nothing to do here
}

}  // extern "C"
