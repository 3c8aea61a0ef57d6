// A named worker thread with a normal and an urgent task queue, each served in order, urgent
// tasks first, one task at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vcodec/Logger.h>
#include <vcodec/util/Task.h>

namespace vcodec::util {

class Tasklet : public LoggerInstance {
public:
    Tasklet();
    // Stops a running Tasklet (pending tasks are cancelled) and joins its thread.
    ~Tasklet() override;
    Tasklet(const Tasklet&) = delete;
    Tasklet& operator=(const Tasklet&) = delete;

    // Starts the worker thread unless it runs already; throws std::system_error when the thread
    // cannot be created.
    void start();
    void setName(const char* name);
    const std::string& getName() const { return mName; }

    // False, queueing nothing, when there is no thread or the Tasklet is stopping.
    bool postTask(std::shared_ptr<Task> task);
    bool postUrgentTask(std::shared_ptr<Task> task);
    // Post, then wait until the task has run or has been cancelled. Issued on the worker thread
    // itself, the task runs at once on that thread instead.
    bool postTaskAndWait(std::shared_ptr<Task> task);
    bool postUrgentTaskAndWait(std::shared_ptr<Task> task);

    // Wrap `(object->*function)(arguments...)`, the arguments copied now, in a task named |name|.
    template <typename R, typename C, typename O, typename... Params, typename... Args>
    bool post(const char* name, R (C::*function)(Params...), O* object, Args&&... arguments) {
        return postTask(makeTask(name, function, object, std::forward<Args>(arguments)...));
    }
    template <typename R, typename C, typename O, typename... Params, typename... Args>
    bool postAndWait(const char* name, R (C::*function)(Params...), O* object,
                     Args&&... arguments) {
        return postTaskAndWait(makeTask(name, function, object, std::forward<Args>(arguments)...));
    }
    template <typename R, typename C, typename O, typename... Params, typename... Args>
    bool postUrgent(const char* name, R (C::*function)(Params...), O* object, Args&&... arguments) {
        return postUrgentTask(makeTask(name, function, object, std::forward<Args>(arguments)...));
    }
    template <typename R, typename C, typename O, typename... Params, typename... Args>
    bool postUrgentAndWait(const char* name, R (C::*function)(Params...), O* object,
                           Args&&... arguments) {
        return postUrgentTaskAndWait(
                makeTask(name, function, object, std::forward<Args>(arguments)...));
    }

    // Cancels every queued task (waking its waiter) without running it.
    void clearTasks();
    // Stops the worker: mode 0 before the pending tasks (which are cancelled), otherwise after
    // them; then joins the thread. Nothing happens on a Tasklet that is not running.
    void stop(int mode);
    // Nice value -16 (true) or -12 (false) for the worker, when it reaches the task.
    void schedule(bool realTime);
    void setPriority(int priority);
    bool isCurrentThread(bool unused = false) const;
    void dump();

private:
    template <typename R, typename C, typename O, typename... Params, typename... Args>
    static std::shared_ptr<Task> makeTask(const char* name, R (C::*function)(Params...), O* object,
                                          Args&&... arguments) {
        C* target = object;
        auto bound = std::make_tuple(std::decay_t<Args>(std::forward<Args>(arguments))...);
        return std::make_shared<Task>(name, [target, function, bound]() mutable {
            std::apply([&](auto&... a) { (target->*function)(a...); }, bound);
        });
    }

    bool enqueue(std::shared_ptr<Task> task, bool urgent);
    bool enqueueAndWait(std::shared_ptr<Task> task, bool urgent);
    // |abandoned| is set when the Tasklet is destroyed by one of its own tasks: the worker then
    // ends without touching the freed object.
    void consumeTask(std::shared_ptr<std::atomic<bool>> abandoned);
    std::shared_ptr<Task> dequeTask();
    void clearTasksLocked();
    void doStop();
    void setNice(const char* what, int value);
    std::shared_ptr<Task> copyOf(const std::shared_ptr<Task>& builtIn, std::function<void()> work);

    std::string mName;
    std::thread mThread;
    std::atomic<std::thread::id> mWorkerId{};
    std::deque<std::shared_ptr<Task>> mNormalTasks;
    std::deque<std::shared_ptr<Task>> mUrgentTasks;
    std::mutex mLock;
    std::condition_variable mCondition;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mIdle{false};     // the worker waits for a task; changed under mLock
    std::atomic<bool> mRunning{false};  // the worker loop has not ended
    std::atomic<bool> mQuit{false};     // a stop issued on the worker itself ends the loop
    std::shared_ptr<std::atomic<bool>> mAbandoned;  // shared with the current worker thread
    std::shared_ptr<Task> mStopTask;
    std::shared_ptr<Task> mRealTimeTask;
    std::shared_ptr<Task> mNormalTimeTask;
};

}  // namespace vcodec::util
