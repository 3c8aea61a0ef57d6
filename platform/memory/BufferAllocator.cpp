// The dma-buf heap allocator over memfd: "kyn_mm" and the secure "kyn_svp_region".
#include <BufferAllocator/BufferAllocator.h>

#include <errno.h>

#include "StandIn.h"

using namespace kyn::memory::internal;

// A constructor has no result to fail with, so the answer of RecordCall is dropped.
BufferAllocator::BufferAllocator() { RecordCall("BufferAllocator::BufferAllocator", {}); }

BufferAllocator::~BufferAllocator() = default;

int BufferAllocator::Alloc(const std::string& heap_name, size_t len, unsigned int heap_flags,
                           size_t legacy_align) {
    // Recorded before the arguments are checked, so refused requests are logged too and an
    // injected failure wins over the other errors.
    if (RecordCall("BufferAllocator::Alloc",
                   {static_cast<int64_t>(len), heap_flags, static_cast<int64_t>(legacy_align)},
                   heap_name)) {
        return -ENOMEM;
    }
    // The heap is checked before the length: an unknown heap with length 0 answers -ENOENT.
    if (heap_name != "kyn_mm" && heap_name != "kyn_svp_region") return -ENOENT;
    if (len == 0) return -EINVAL;
    const int fd = NewBuffer(heap_name.c_str(), len);
    // On success the descriptor belongs to the caller.
    return fd < 0 ? -ENOMEM : fd;
}

bool BufferAllocator::CheckIonSupport() {
    RecordCall("BufferAllocator::CheckIonSupport", {});
    // Follows SetIonSupported alone; an injected failure does not change the answer.
    return IonSupported();
}

int BufferAllocator::CpuSyncStart(unsigned int dmabuf_fd, SyncType sync_type) {
    // Only an injected failure makes this fail; the descriptor itself is not checked.
    if (RecordCall("BufferAllocator::CpuSyncStart", {dmabuf_fd, sync_type})) return -EIO;
    return 0;
}

int BufferAllocator::CpuSyncEnd(unsigned int dmabuf_fd, SyncType sync_type) {
    if (RecordCall("BufferAllocator::CpuSyncEnd", {dmabuf_fd, sync_type})) return -EIO;
    return 0;
}
