// A set of the driver's open descriptors, under a lock of its own. The
// driver's thread holds the driver lock while it codes a picture, and the coder's own
// threads (or any other thread of the program) map memory, poll, stat and close their
// descriptors meanwhile: a call learns here, without the driver lock, that its descriptor
// is not the driver's and goes on to the system at once.
#pragma once

#include <mutex>
#include <set>

namespace kyn::vcodec_driver {

class DescriptorSet {
public:
    void add(int fd);
    void remove(int fd);
    bool contains(int fd) const;
    // Whether |match| holds for one of the descriptors.
    template <typename Match>
    bool any(Match match) const {
        std::lock_guard<std::mutex> l(mLock);
        for (int fd : mFds)
            if (match(fd)) return true;
        return false;
    }

private:
    mutable std::mutex mLock;
    std::set<int> mFds;
};

}  // namespace kyn::vcodec_driver
