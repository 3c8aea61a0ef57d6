/*
 * Remembers which memory each slot last held, so that a buffer can return to its slot.
 */
#include <vcodec/v4l2/MemorySlots.h>

#include <sys/stat.h>

namespace vcodec::v4l2 {

// Device and inode identify the memory, so a duplicated descriptor still matches. One unusable
// plane makes the whole identity empty, meaning unknown.
MemorySlots::Identity MemorySlots::identityOf(const vcodec::Buffer& buffer) {
    Identity identity;
    for (const vcodec::Plane& plane : buffer.planes) {
        if (!plane.memory || plane.memory->mtype() != vcodec::MEMORY_KIND_DMA) return {};
        const int fd = static_cast<const vcodec::Dma*>(plane.memory.get())->fd;
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) return {};
        identity.emplace_back(st.st_dev, st.st_ino);
    }
    return identity;
}

int MemorySlots::lastSlot(const Identity& identity) const {
    if (identity.empty()) return -1;
    for (const auto& [slot, held] : mBySlot) {
        if (held == identity) return slot;
    }
    return -1;
}

void MemorySlots::queued(const Identity& identity, int slot) {
    if (slot < 0) return;
    // The memory now lives in |slot| only: an older entry of it elsewhere is stale.
    const int before = lastSlot(identity);
    if (before >= 0 && before != slot) mBySlot.erase(before);
    if (identity.empty()) {
        // Unknown memory has replaced what the slot held, so the old entry must not match again.
        mBySlot.erase(slot);
    } else {
        mBySlot[slot] = identity;
    }
}

}  // namespace vcodec::v4l2
