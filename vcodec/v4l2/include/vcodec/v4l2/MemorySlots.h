// Which slot of a queue each client memory went into last. A driver keeps a dma-buf attached to
// its slot while the same memory comes back there and attaches it afresh when other memory comes
// in, so a client that rotates its buffers puts each back into the slot it had whenever that slot
// is free. Memory is known by the files behind its dma-buf planes, not by descriptor numbers,
// which a client may dup or reuse for other memory. Touched only on the engine's process thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <utility>
#include <vector>

#include <vcodec/Buffer.h>

namespace vcodec::v4l2 {

class MemorySlots {
public:
    // The files behind a buffer's planes; empty when a plane has no dma-buf memory one can stat.
    using Identity = std::vector<std::pair<dev_t, ino_t>>;
    static Identity identityOf(const vcodec::Buffer& buffer);

    // The slot |identity| was last queued in, or -1 when it is unknown or that slot has had
    // other memory since.
    int lastSlot(const Identity& identity) const;
    // |identity| was queued in |slot|; an empty identity only takes the slot from its memory.
    void queued(const Identity& identity, int slot);
    // Every slot is forgotten (the driver's buffers were freed).
    void clear() { mBySlot.clear(); }

private:
    std::map<int, Identity> mBySlot;
};

}  // namespace vcodec::v4l2
