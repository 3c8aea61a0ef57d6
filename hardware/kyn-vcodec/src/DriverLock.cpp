#include "DriverLock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "DriverState.h"

namespace kyn::vcodec_driver {
namespace {

// DriverLocks this thread holds; the lock is recursive.
thread_local int tDepth = 0;

}  // namespace

WakeFd::WakeFd() : mFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
    if (mFd >= 0) ::close(mFd);
}

void WakeFd::signal() const {
    const uint64_t one = 1;
    if (write(mFd, &one, sizeof(one)) < 0) {
        // The counter is saturated only after 2^64 wakes; nothing to do.
    }
}

void PendingWakes::add(const std::shared_ptr<WakeFd>& node) {
    changed = true;
    // A node changed several times under one hold is woken once.
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
}

void PendingWakes::deliver(DriverState& state) {
    if (changed) state.changed.notify_all();
    if (work) state.workReady.notify_one();
    for (const auto& node : nodes) node->signal();
    *this = {};
}

DriverLock::DriverLock(DriverState& state) : mState(state) {
    mState.lock.lock();
    ++tDepth;
}

DriverLock::~DriverLock() {
    if (--tDepth > 0) {
        mState.lock.unlock();
        return;
    }
    PendingWakes wakes = std::move(mState.pendingWakes);
    mState.pendingWakes = {};
    mState.lock.unlock();
    wakes.deliver(mState);
}

}  // namespace kyn::vcodec_driver
