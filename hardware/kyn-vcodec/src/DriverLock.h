// The driver's lock as one call into the driver holds it, and the wake-ups raised meanwhile.
// A wake-up (a node's readiness changed, work for the driver's thread) is delivered only once
// the outermost holder has let the lock go, so that the thread it wakes does not at once block
// on the lock its waker still holds.
#pragma once

#include <memory>
#include <vector>

namespace kyn::vcodec_driver {

struct DriverState;

// A node's wake descriptor, the eventfd poll() waits on. Shared with the wake-ups that are
// still to be delivered, so that one delivered after the lock is let go never writes to a
// descriptor the node closed meanwhile.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    int fd() const { return mFd; }
    void signal() const;

private:
    int mFd;
};

// What is to be woken once the lock is let go; guarded by the driver's lock until taken.
struct PendingWakes {
    bool changed = false;  // calls blocked on DriverState::changed
    bool work = false;     // the driver's thread
    std::vector<std::shared_ptr<WakeFd>> nodes;

    void add(const std::shared_ptr<WakeFd>& node);
    // Wakes everything, and empties the list.
    void deliver(DriverState& state);
};

// Holds DriverState::lock for its lifetime; the outermost one on a thread delivers the
// wake-ups raised meanwhile after unlocking.
class DriverLock {
public:
    explicit DriverLock(DriverState& state);
    ~DriverLock();
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;

private:
    DriverState& mState;
};

}  // namespace kyn::vcodec_driver
