/*
 * Runs posted tasks one at a time on a worker thread, taking urgent tasks before normal ones.
 * start() creates the thread, which loops in consumeTask(); the post methods add to a queue under
 * mLock and wake the worker if it is idle. stop() posts a stop task whose doStop() closes and
 * empties the queues, after which the loop ends and the thread is joined. A task may also stop or
 * destroy the Tasklet it runs on, and mQuit and mAbandoned end the loop in those cases.
 */
#include <vcodec/util/Tasklet.h>

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace vcodec::util {

namespace {
// The stop task is recognised by its name's address.
const char kStopTaskName[] = "doStop";
const char kRealTimeTaskName[] = "setRealTime";
const char kNormalTimeTaskName[] = "setNonRealTime";
// A lower nice value means a higher priority, so -16 is favoured over -12.
constexpr int kRealTimeNice = -16;
constexpr int kNormalTimeNice = -12;
}  // namespace

Tasklet::Tasklet() { mLogger.setTag("Tasklet"); }

Tasklet::~Tasklet() {
    if (!mThread.joinable()) return;
    if (isCurrentThread()) {
        // Destroyed by one of its own tasks: it cannot join itself.
        mLogger.at(DEBUG_LEVEL_ERROR)
                << "Tasklet " << mName << " destroyed on its own thread" << std::endl;
        doStop();
        // The worker holds its own reference to this flag, so it can still read it after the
        // Tasklet's members are gone.
        mAbandoned->store(true);
        mThread.detach();
        return;
    }
    stop(0);
}

void Tasklet::start() {
    VCODEC_SCOPE_LOG(mLogger);
    mStopping.store(false);
    mQuit.store(false);
    if (!mStopTask) {
        mStopTask = std::make_shared<Task>(kStopTaskName, [this] { doStop(); });
        mRealTimeTask = std::make_shared<Task>(
                kRealTimeTaskName, [this] { setNice("_setRealTime: prio from ", kRealTimeNice); });
        mNormalTimeTask = std::make_shared<Task>(kNormalTimeTaskName, [this] {
            setNice("_setNonRealTime: prio from ", kNormalTimeNice);
        });
    }
    // A finished thread stays joinable, and assigning a new std::thread over a joinable one would
    // terminate the process.
    if (mThread.joinable() && !mRunning.load()) mThread.join();  // ended by an earlier stop
    if (!mThread.joinable()) {
        // Set before the thread exists, so it cannot overwrite the false that the worker stores
        // when its loop ends.
        mRunning.store(true);
        try {
            mAbandoned = std::make_shared<std::atomic<bool>>(false);
            mThread = std::thread(&Tasklet::consumeTask, this, mAbandoned);
        } catch (...) {
            // With no thread created, the flag goes back so that posts are refused and a later
            // start() can try again.
            mRunning.store(false);
            throw;
        }
        // The worker stores the same id itself, so isCurrentThread() is right on both sides
        // whichever of the two gets there first.
        mWorkerId.store(mThread.get_id());
        if (!mName.empty())
            pthread_setname_np(mThread.native_handle(), mName.substr(0, 15).c_str());
    }
    mLogger.at(DEBUG_LEVEL_DEBUG) << "started" << std::endl;
}

void Tasklet::setName(const char* name) {
    mName = name ? name : "";
    if (mThread.joinable()) {
        // The kernel keeps at most 15 characters.
        pthread_setname_np(mThread.native_handle(), mName.substr(0, 15).c_str());
    }
}

// Returns false without queuing when the worker is not running or is stopping. That test shares
// mLock with doStop(), so no task can slip into the queues after they were emptied.
bool Tasklet::enqueue(std::shared_ptr<Task> task, bool urgent) {
    if (!task) return false;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mLogger.enabled(DEBUG_LEVEL_INFO)) {
            mLogger.at(DEBUG_LEVEL_INFO)
                    << (urgent ? "Post urgent task: " : "Post task: ") << "name: " << mName << ", "
                    << task->getName() << std::endl;
        }
        if (!mRunning.load() || mStopping.load()) return false;
        (urgent ? mUrgentTasks : mNormalTasks).push_back(std::move(task));
        // A worker that is busy finds the task when it looks again, under this lock.
        wake = mIdle.load();
    }
    // Woken after the lock is released, the worker does not run straight into it.
    if (wake) mCondition.notify_one();
    return true;
}

// True means the task was accepted and is marked done, not that its work ran: clearing the queues
// also marks waiting tasks done.
bool Tasklet::enqueueAndWait(std::shared_ptr<Task> task, bool urgent) {
    if (!task) return false;
    if (isCurrentThread()) {
        // Waiting here would wait for this very thread: run the task now instead.
        if (!mRunning.load() || mStopping.load()) return false;
        mLogger.at(DEBUG_LEVEL_INFO) << "Run task on its own thread: name: " << mName << ", "
                                     << task->getName() << std::endl;
        task->run();
        return true;
    }
    if (!enqueue(task, urgent)) return false;
    task->wait();
    return true;
}

bool Tasklet::postTask(std::shared_ptr<Task> task) { return enqueue(std::move(task), false); }

bool Tasklet::postUrgentTask(std::shared_ptr<Task> task) { return enqueue(std::move(task), true); }

bool Tasklet::postTaskAndWait(std::shared_ptr<Task> task) {
    return enqueueAndWait(std::move(task), false);
}

bool Tasklet::postUrgentTaskAndWait(std::shared_ptr<Task> task) {
    return enqueueAndWait(std::move(task), true);
}

// The caller must hold mLock. Tasks are marked done before they are dropped, as otherwise a thread
// blocked in postTaskAndWait() would never wake.
void Tasklet::clearTasksLocked() {
    for (auto& task : mUrgentTasks) task->markDone();
    for (auto& task : mNormalTasks) task->markDone();
    mUrgentTasks.clear();
    mNormalTasks.clear();
    mCondition.notify_all();
}

void Tasklet::clearTasks() {
    std::lock_guard<std::mutex> guard(mLock);
    clearTasksLocked();
}

// Sets the flag and empties the queues under one lock, so later posts fail and nothing is left
// behind. Tasks still queued are released without running.
void Tasklet::doStop() {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping.store(true);
    clearTasksLocked();
}

// A non-zero mode lets normal tasks already queued run first; zero puts the stop task in the
// urgent queue. With three normal tasks waiting, mode 1 runs all three, while mode 0 discards them
// once the current task and earlier urgent ones are finished.
void Tasklet::stop(int mode) {
    VCODEC_SCOPE_LOG(mLogger);
    if (!mThread.joinable()) return;
    if (isCurrentThread()) {
        // The loop ends after the task that called us; the thread is joined later.
        doStop();
        mQuit.store(true);
        return;
    }
    // If a task has already begun the stop, only the join below remains to be done.
    if (mRunning.load() && !mStopping.load()) {
        auto task = copyOf(mStopTask, [this] { doStop(); });
        if (mode != 0) {
            postTaskAndWait(task);
        } else {
            postUrgentTaskAndWait(task);
        }
    }
    mThread.join();
    mWorkerId.store(std::thread::id());
}

// The copy keeps the same name pointer as the built-in task, which is what lets consumeTask()
// recognise a posted stop task.
std::shared_ptr<Task> Tasklet::copyOf(const std::shared_ptr<Task>& builtIn,
                                      std::function<void()> work) {
    // Each post gets a task of its own, so a built-in task runs every time it is posted.
    return std::make_shared<Task>(builtIn ? builtIn->getName() : kStopTaskName, std::move(work));
}

// Needs an earlier start(), which creates the built-in tasks. The change goes through the normal
// queue and so takes effect only after the tasks ahead of it.
void Tasklet::schedule(bool realTime) {
    if (!mRealTimeTask) {
        mLogger.at(DEBUG_LEVEL_WARNING) << "schedule before start: name: " << mName << std::endl;
        return;
    }
    if (realTime) {
        postTask(copyOf(mRealTimeTask,
                        [this] { setNice("_setRealTime: prio from ", kRealTimeNice); }));
    } else {
        postTask(copyOf(mNormalTimeTask,
                        [this] { setNice("_setNonRealTime: prio from ", kNormalTimeNice); }));
    }
}

void Tasklet::setPriority(int priority) {
    postTask(std::make_shared<Task>(
            "setPriority", [this, priority] { setNice("_setPriority: prio from ", priority); }));
}

// On Linux, PRIO_PROCESS with id 0 addresses the calling thread, so this must run as a task on the
// worker; a direct call would change the caller's priority.
void Tasklet::setNice(const char* what, int value) {
    errno = 0;
    const int old = getpriority(PRIO_PROCESS, 0);
    if (setpriority(PRIO_PROCESS, 0, value) != 0) {
        mLogger.at(DEBUG_LEVEL_WARNING)
                << "setpriority " << value << " failed: " << strerror(errno) << std::endl;
        return;
    }
    mLogger.at(DEBUG_LEVEL_INFO) << what << old << " to " << value << std::endl;
}

// After stop() has joined the thread, the stored id is the empty one, which matches no running
// thread.
bool Tasklet::isCurrentThread(bool) const { return mWorkerId.load() == std::this_thread::get_id(); }

void Tasklet::dump() {
    if (!mLogger.enabled(DEBUG_LEVEL_DEBUG)) return;
    std::lock_guard<std::mutex> guard(mLock);
    mLogger.at(DEBUG_LEVEL_DEBUG) << "pending_priority_tasks.size(): " << mUrgentTasks.size()
                                  << "pending_normal_tasks.size(): " << mNormalTasks.size()
                                  << std::endl;
    // No line end is sent until the loop is over, so all the names come out as one log message.
    mLogger.at(DEBUG_LEVEL_DEBUG) << "pending_priority_tasks: ";
    for (auto& task : mUrgentTasks) mLogger << "task->getName(): " << task->getName() << " ";
    mLogger << std::endl;
    mLogger.at(DEBUG_LEVEL_DEBUG) << "pending_normal_tasks: ";
    for (auto& task : mNormalTasks) mLogger << "task->getName(): " << task->getName() << " ";
    mLogger << std::endl;
}

std::shared_ptr<Task> Tasklet::dequeTask() {
    std::unique_lock<std::mutex> guard(mLock);
    const bool debug = mLogger.enabled(DEBUG_LEVEL_DEBUG);
    if (debug)
        mLogger.at(DEBUG_LEVEL_DEBUG) << "name: " << mName << ", "
                                      << "LOCK ACQUIRED" << std::endl;
    // The queues are tested again after each wake-up, because a spurious wake or the notify from
    // clearTasksLocked() can arrive with nothing to take.
    while (mUrgentTasks.empty() && mNormalTasks.empty()) {
        if (debug) mLogger.at(DEBUG_LEVEL_DEBUG) << "WAIT COND" << std::endl;
        // Set while mLock is held, and the wait releases that lock in the same step, so enqueue()
        // either sees the idle worker or has its task found by the test above.
        mIdle.store(true);
        mCondition.wait(guard);
        mIdle.store(false);
        if (debug && (!mUrgentTasks.empty() || !mNormalTasks.empty())) {
            mLogger.at(DEBUG_LEVEL_DEBUG) << "WAIT COND DONE" << std::endl;
        }
    }
    std::shared_ptr<Task> task;
    // Normal tasks are taken only when no urgent one is left, so a steady flow of urgent posts
    // holds them back.
    if (!mUrgentTasks.empty()) {
        task = std::move(mUrgentTasks.front());
        mUrgentTasks.pop_front();
        if (debug)
            mLogger.at(DEBUG_LEVEL_DEBUG) << "PRIO SIZE: " << mUrgentTasks.size() << std::endl;
    } else {
        task = std::move(mNormalTasks.front());
        mNormalTasks.pop_front();
        if (debug)
            mLogger.at(DEBUG_LEVEL_DEBUG) << "NORM SIZE: " << mNormalTasks.size() << std::endl;
    }
    return task;
}

// The flag is passed by value so that this thread shares ownership of it and does not rely on the
// Tasklet staying alive.
void Tasklet::consumeTask(std::shared_ptr<std::atomic<bool>> abandoned) {
    mWorkerId.store(std::this_thread::get_id());
    while (true) {
        std::shared_ptr<Task> task = dequeTask();
        const char* name = task->getName();
        if (mLogger.enabled(DEBUG_LEVEL_DEBUG)) {
            mLogger.at(DEBUG_LEVEL_DEBUG) << "execute task: "
                                          << "name: " << mName << ", "
                                          << "current->getName(): " << name << ", " << std::endl;
        }
        task->run();
        // This must come before any use of a member, since the object may no longer exist.
        if (abandoned->load()) return;  // the task destroyed this Tasklet
        // Compares addresses, not text, so a user task that is also called "doStop" does not end
        // the loop.
        if (name == kStopTaskName) {
            mLogger.at(DEBUG_LEVEL_DEBUG) << "doStop get!!" << std::endl;
            break;
        }
        // Set when a task called stop() on its own worker; no stop task was posted in that case.
        if (mQuit.load()) break;
    }
    // Tells start() that the old thread can be joined and replaced.
    mRunning.store(false);
}

}  // namespace vcodec::util
