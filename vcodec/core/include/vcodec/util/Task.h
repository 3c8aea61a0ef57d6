// One named piece of work for a Tasklet, with the hand-over that lets a poster wait for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vcodec::util {

class Task {
public:
    // |name| is not copied: pass a string that outlives the task (a literal). It never changes.
    Task(const char* name, std::function<void()> work);
    virtual ~Task() = default;

    const char* getName();
    bool hasWork() const { return static_cast<bool>(mWork); }
    bool isDone() const { return mDone.load(); }
    bool isWaiting() const { return mWaiting.load(); }

    // Runs the work unless the task is done already, then marks it done.
    void run();
    // Marks the task done (run or cancelled) and wakes its waiter. The caller holds a reference
    // to the task for the call, as the waiter does while it waits.
    void markDone();
    // Blocks until the task is done.
    void wait();

private:
    const char* mName;
    std::function<void()> mWork;
    std::mutex mLock;
    std::condition_variable mCondition;
    std::atomic<bool> mWaiting{false};
    std::atomic<bool> mDone{false};
};

}  // namespace vcodec::util
