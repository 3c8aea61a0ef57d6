#include <vcodec/util/Task.h>

namespace vcodec::util {

Task::Task(const char* name, std::function<void()> work) : mName(name), mWork(std::move(work)) {}

const char* Task::getName() {
    std::lock_guard<std::mutex> guard(mLock);
    return mName ? mName : "";
}

void Task::run() {
    if (mWork && !mDone.load()) mWork();
    markDone();
}

void Task::markDone() {
    std::lock_guard<std::mutex> guard(mLock);
    mDone.store(true);
    if (mWaiting.load()) mCondition.notify_all();
}

void Task::wait() {
    std::unique_lock<std::mutex> guard(mLock);
    if (mDone.load()) return;
    mWaiting.store(true);
    mCondition.wait(guard, [this] { return mDone.load(); });
    mWaiting.store(false);
}

}  // namespace vcodec::util
