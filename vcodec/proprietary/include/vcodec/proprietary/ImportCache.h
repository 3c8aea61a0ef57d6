// Imports of client buffer memory for the driver library, kept between pictures as a kernel driver
// keeps a dma-buf attached: while the same descriptor comes back for the same buffer, the next
// picture reuses the import instead of mapping the buffer again.
//
// An import is reused only after its previous use ended (the same buffer may be in flight twice,
// as the sub-frames of a batch are), and only while the descriptor still names the same buffer
// (same number, same file, same length): a descriptor that now names another buffer releases the
// kept import. The engine releases every kept import at a flush, a reset and a stop.
//
// Threads: the engine's worker only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <vcodec/util/Memory.h>

namespace vcodec::proprietary {

class ImportCache {
public:
    static constexpr size_t kDefaultCapacity = 32;

    // Imports with |secure| through |device|; at most |capacity| imports are kept between uses.
    ImportCache(bool secure, std::shared_ptr<util::MemoryDevice> device,
                size_t capacity = kDefaultCapacity);

    // An import of the |length| bytes behind descriptor |fd| (the caller keeps |fd|): one whose use
    // ended, when it still maps that buffer, else a new one. Null when the import fails.
    std::shared_ptr<util::Memory> acquire(int fd, int64_t length);
    // The use of |memory| ended: it is kept for the next time its buffer comes back. An import the
    // cache did not hand out, or handed out before the last clear(), is left to its holders.
    void recycle(const std::shared_ptr<util::Memory>& memory);
    // Releases every kept import; imports still in use go when their holders drop them.
    void clear();

    // Imports kept between uses.
    size_t keptCount() const { return mKept.size(); }

private:
    // What a descriptor named when it was imported.
    struct Identity {
        int fd;
        dev_t device;
        ino_t inode;
        int64_t length;
        bool operator==(const Identity& other) const {
            return fd == other.fd && device == other.device && inode == other.inode &&
                   length == other.length;
        }
    };
    struct Kept {
        Identity identity;
        std::shared_ptr<util::Memory> memory;
    };
    struct Lent {
        Identity identity;
        std::weak_ptr<util::Memory> memory;
    };

    bool secure;
    std::shared_ptr<util::MemoryDevice> memoryDevice;
    size_t capacity;
    std::vector<Kept> mKept;                   // oldest first
    std::unordered_map<int64_t, Lent> mInUse;  // by the import's handle
};

}  // namespace vcodec::proprietary
