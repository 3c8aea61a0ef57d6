/*
 * Guards each change and lookup with the set's own mutex; an answer from contains may be outdated
 * once it returns.
 */
#include "DescriptorSet.h"

namespace kyn::vcodec_driver {

void DescriptorSet::add(int fd) {
    std::lock_guard<std::mutex> l(mLock);
    mFds.insert(fd);
}

void DescriptorSet::remove(int fd) {
    std::lock_guard<std::mutex> l(mLock);
    mFds.erase(fd);
}

bool DescriptorSet::contains(int fd) const {
    std::lock_guard<std::mutex> l(mLock);
    return mFds.count(fd) != 0;
}

}  // namespace kyn::vcodec_driver
