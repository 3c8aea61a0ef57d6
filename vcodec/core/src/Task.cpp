#include <vcodec/util/Task.h>

namespace vcodec::util {

Task::Task(const char* name, std::function<void()> work) : mName(name), mWork(std::move(work)) {}

const char* Task::getName() { return mName ? mName : ""; }

void Task::run() {
    if (mWork && !mDone.load()) mWork();
    markDone();
}

void Task::markDone() {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDone.store(true);
        wake = mWaiting.load();
    }
    // The waiter holds the task until it returns, so the task outlives this call; woken after
    // the lock is released, it does not run straight into it.
    if (wake) mCondition.notify_all();
}

void Task::wait() {
    std::unique_lock<std::mutex> guard(mLock);
    if (mDone.load()) return;
    mWaiting.store(true);
    mCondition.wait(guard, [this] { return mDone.load(); });
    mWaiting.store(false);
}

}  // namespace vcodec::util
