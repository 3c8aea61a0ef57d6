// The dma-buf heap allocator, as the codec side calls it. On this host every heap is a stand-in
// over memfd (see <memorystandin/MemoryStandIn.h>).
#pragma once

#include <cstddef>
#include <string>

enum SyncType {
    kSyncRead = 1,
    kSyncWrite = 2,
    kSyncReadWrite = 3,
};

class BufferAllocator {
public:
    BufferAllocator();
    ~BufferAllocator();

    // A new dma-buf of |len| bytes from the named heap: its descriptor, or a negative error.
    int Alloc(const std::string& heap_name, size_t len, unsigned int heap_flags = 0,
              size_t legacy_align = 0);
    // Whether the platform still offers ion.
    static bool CheckIonSupport();
    int CpuSyncStart(unsigned int dmabuf_fd, SyncType sync_type = kSyncReadWrite);
    int CpuSyncEnd(unsigned int dmabuf_fd, SyncType sync_type = kSyncReadWrite);
};
