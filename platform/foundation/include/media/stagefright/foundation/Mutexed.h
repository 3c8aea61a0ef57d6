// A value that can only be reached while its mutex is held.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <log/log.h>

namespace android {

template <typename T>
class Mutexed {
public:
    template <typename... Args>
    explicit Mutexed(Args&&... args) : mValue(std::forward<Args>(args)...) {}
    Mutexed(const Mutexed&) = delete;
    Mutexed& operator=(const Mutexed&) = delete;

    // Holds the lock from construction to destruction (or unlock). A const Locked still gives
    // write access: the lock, not the view, is what makes access safe.
    class Locked {
    public:
        explicit Locked(Mutexed& owner) : mOwner(owner), mLock(owner.mMutex) {}
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        T* operator->() const { return &checkedValue(); }
        T& operator*() const { return checkedValue(); }

        bool isLocked() const { return mLock.owns_lock(); }
        void unlock() { mLock.unlock(); }
        void lock() { mLock.lock(); }

        // Waits on |cond|, releasing the lock meanwhile.
        void waitForCondition(std::condition_variable& cond) { cond.wait(mLock); }
        // As above for at most |timeoutNs|; std::cv_status::timeout when it ran out.
        std::cv_status waitForConditionRelative(std::condition_variable& cond, int64_t timeoutNs) {
            return cond.wait_for(mLock, std::chrono::nanoseconds(timeoutNs));
        }

    private:
        T& checkedValue() const {
            LOG_ALWAYS_FATAL_IF(!mLock.owns_lock(), "Mutexed value reached while unlocked");
            return mOwner.mValue;
        }

        Mutexed& mOwner;
        std::unique_lock<std::mutex> mLock;
    };

private:
    std::mutex mMutex;
    T mValue;
};

}  // namespace android
