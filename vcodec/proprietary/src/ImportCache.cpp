/*
 * Reuses imports of client buffers. acquire hands out a kept import when descriptor, device, inode
 * and length all match, and otherwise maps the buffer anew; recycle moves an import whose use has
 * ended back to the kept list, dropping the oldest beyond the capacity. No lock is taken here, so
 * callers must not overlap.
 */
#include <vcodec/proprietary/ImportCache.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace vcodec::proprietary {

ImportCache::ImportCache(bool secure_, std::shared_ptr<util::MemoryDevice> device, size_t capacity_)
    : secure(secure_), memoryDevice(std::move(device)), capacity(capacity_) {}

std::shared_ptr<util::Memory> ImportCache::acquire(int fd, int64_t length) {
    // No descriptor would make a new allocation, not an import.
    if (fd < 0 || length <= 0 || length > std::numeric_limits<int>::max()) return nullptr;
    struct stat status {};
    // Without an fstat result the buffer cannot be told apart from others, so its import is
    // neither looked up nor remembered for reuse.
    const bool known = fstat(fd, &status) == 0;
    const Identity identity{fd, known ? status.st_dev : 0, known ? status.st_ino : 0, length};
    if (known) {
        auto match = std::find_if(mKept.begin(), mKept.end(),
                                  [&](const Kept& kept) { return kept.identity == identity; });
        if (match != mKept.end()) {
            auto memory = match->memory;
            mKept.erase(match);
            mInUse[memory->getHandle()] = Lent{identity, memory};
            return memory;
        }
        // The number names another buffer now: what was kept under it maps the old one.
        mKept.erase(std::remove_if(mKept.begin(), mKept.end(),
                                   [fd](const Kept& kept) { return kept.identity.fd == fd; }),
                    mKept.end());
    }
    auto memory = std::make_shared<util::Memory>(static_cast<int>(length), true, secure, fd,
                                                 memoryDevice);
    if (!memory->isAllocated()) return nullptr;
    if (known) mInUse[memory->getHandle()] = Lent{identity, memory};
    return memory;
}

void ImportCache::recycle(const std::shared_ptr<util::Memory>& memory) {
    if (!memory || capacity == 0) return;
    auto it = mInUse.find(memory->getHandle());
    // The handle alone is not enough, as a later import may have been given the same one; the
    // entry must still refer to this very object.
    if (it == mInUse.end() || it->second.memory.lock() != memory) return;
    mKept.push_back(Kept{it->second.identity, memory});
    mInUse.erase(it);
    if (mKept.size() > capacity) mKept.erase(mKept.begin());
}

void ImportCache::clear() {
    mKept.clear();
    mInUse.clear();
}

}  // namespace vcodec::proprietary
