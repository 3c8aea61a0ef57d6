/*
 * Checks the order, cancelling, stopping and priority of the tasks that a Tasklet runs on its
 * worker thread. Where the order in the queues matters, a test parks the worker in a Gate, posts
 * its tasks, opens the gate and stops the Tasklet. The names collected by a Recorder are then
 * compared. A stop with 1 lets the queued tasks finish first, while a stop with 0 cancels them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vcodec/util/Tasklet.h>

namespace {

using vcodec::util::Task;
using vcodec::util::Tasklet;

// Holds the worker in its first task until opened, so the queues can be filled in a known order.
class Gate {
public:
    // Announces that the worker has arrived, then sleeps; the wait releases the mutex so that
    // waitEntered and open can take it. Both flags stay set once they are true, so a Gate holds a
    // thread only until its first open.
    void block() {
        std::unique_lock<std::mutex> lock(mMutex);
        mEntered = true;
        mCondition.notify_all();
        mCondition.wait(lock, [this] { return mOpen; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [this] { return mEntered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCondition.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mEntered = false;
    bool mOpen = false;
};

// Notes are written on the worker and read on the test's thread, hence the mutex. The order method
// returns a copy, so a comparison needs no lock.
class Recorder {
public:
    void note(std::string name) {
        std::lock_guard<std::mutex> lock(mMutex);
        mOrder.push_back(std::move(name));
    }
    // On Linux a 0 here means the calling thread, so the noted value is the nice level of the
    // worker that runs this.
    void nice() { note(std::to_string(getpriority(PRIO_PROCESS, 0))); }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOrder;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mOrder;
};

class TaskletTest : public ::testing::Test {
protected:
    void SetUp() override {
        mTasklet.start();
        mTasklet.setName("TaskletTest");
    }
    // Blocks the worker; the tasks posted next wait behind the gate.
    void holdWorker() {
        mTasklet.postTask(std::make_shared<Task>("gate", [this] { mGate.block(); }));
        // Without this wait the gate task could still be queued, and an urgent task posted next
        // would overtake it.
        mGate.waitEntered();
    }
    void post(const char* name, bool urgent = false) {
        // The lambda keeps the pointer and not the text, so name must outlive the task, as a
        // string literal does.
        auto task = std::make_shared<Task>(name, [this, name] { mRecorder.note(name); });
        urgent ? mTasklet.postUrgentTask(task) : mTasklet.postTask(task);
    }

    Gate mGate;
    Recorder mRecorder;
    // Declared last and so destroyed first: its destructor stops the worker while the gate and the
    // recorder used by the tasks still exist.
    Tasklet mTasklet;
};

TEST_F(TaskletTest, UrgentTasksRunFirstAndEachQueueKeepsItsOrder) {
    holdWorker();
    post("n1");
    post("n2");
    post("u1", true);
    post("u2", true);
    mGate.open();
    mTasklet.stop(1);
    EXPECT_EQ(mRecorder.order(), (std::vector<std::string>{"u1", "u2", "n1", "n2"}));
}

TEST_F(TaskletTest, UrgentStopCancelsPendingTasksAndReleasesTheirWaiters) {
    holdWorker();
    auto pending = std::make_shared<Task>("pending", [this] { mRecorder.note("pending"); });
    // The call blocks until the task is done or cancelled, so it needs a thread of its own.
    auto waiter = std::async(std::launch::async, [&] { return mTasklet.postTaskAndWait(pending); });
    while (!pending->isWaiting()) std::this_thread::yield();
    // The stop cannot finish while the gate holds the worker, so it too runs on another thread,
    // leaving this one to open the gate.
    auto stopper = std::async(std::launch::async, [&] { mTasklet.stop(0); });
    // Give the stop task time to queue (urgently) behind the gate before the worker goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mGate.open();
    stopper.get();
    EXPECT_TRUE(waiter.get());  // returned although its task never ran
    // Done also covers cancelled tasks, so neither this nor the result of the wait proves that the
    // work ran.
    EXPECT_TRUE(pending->isDone());
    EXPECT_TRUE(mRecorder.order().empty());
}

TEST_F(TaskletTest, NormalStopRunsEverythingPostedBefore) {
    holdWorker();
    post("a");
    post("b");
    auto stopper = std::async(std::launch::async, [&] { mTasklet.stop(1); });
    // Gives the stop time to queue behind a and b. If it comes later the result is the same,
    // because both tasks were posted before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mGate.open();
    stopper.get();
    EXPECT_EQ(mRecorder.order(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TaskletTest, PostsAfterStopAreRefusedWithoutWaiting) {
    mTasklet.stop(0);
    auto task = std::make_shared<Task>("late", [this] { mRecorder.note("late"); });
    EXPECT_FALSE(mTasklet.postTask(task));
    EXPECT_FALSE(mTasklet.postUrgentTask(task));
    // There is no worker left to finish the task, so a wait here would never end; the refusal has
    // to come first.
    EXPECT_FALSE(mTasklet.postTaskAndWait(task));
    EXPECT_FALSE(mTasklet.postUrgentAndWait("late", &Recorder::nice, &mRecorder));
    EXPECT_TRUE(mRecorder.order().empty());
    mTasklet.stop(0);  // a second stop does nothing

    Tasklet neverStarted;
    EXPECT_FALSE(neverStarted.postTask(task));
    neverStarted.stop(1);
}

TEST_F(TaskletTest, PostAndWaitReturnsAfterTheTaskRanAndEmptyWorkIsJustDone) {
    int runs = 0;
    EXPECT_TRUE(mTasklet.postTaskAndWait(std::make_shared<Task>("count", [&] { ++runs; })));
    EXPECT_EQ(runs, 1);
    // Calling an empty std::function throws, so the task must skip the call and still be marked as
    // done.
    auto empty = std::make_shared<Task>("empty", std::function<void()>());
    EXPECT_TRUE(mTasklet.postUrgentTaskAndWait(empty));
    EXPECT_TRUE(empty->isDone());
}

TEST_F(TaskletTest, PostAndWaitOnTheWorkerItselfRunsAtOnce) {
    std::vector<std::string> order;
    mTasklet.postTaskAndWait(std::make_shared<Task>("outer", [&] {
        EXPECT_TRUE(mTasklet.isCurrentThread(true));
        order.push_back("outer-begin");
        // Queued in the normal way, inner could not start before outer ends, and outer would wait
        // for it forever. It therefore runs directly, between the two notes of outer.
        mTasklet.postUrgentTaskAndWait(
                std::make_shared<Task>("inner", [&] { order.push_back("inner"); }));
        order.push_back("outer-end");
    }));
    EXPECT_FALSE(mTasklet.isCurrentThread(false));
    EXPECT_EQ(order, (std::vector<std::string>{"outer-begin", "inner", "outer-end"}));
}

TEST_F(TaskletTest, ClearTasksDropsQueuedWork) {
    holdWorker();
    post("dropped");
    // The gate task is already running and no longer queued, so only the task named dropped is
    // removed.
    mTasklet.clearTasks();
    mGate.open();
    post("kept");
    mTasklet.stop(1);
    EXPECT_EQ(mRecorder.order(), (std::vector<std::string>{"kept"}));
}

TEST_F(TaskletTest, ScheduleTakesEffectEveryTime) {
    const int before = getpriority(PRIO_PROCESS, 0);
    // Tries whether this process may raise its priority at all; the next line restores the old
    // value.
    if (setpriority(PRIO_PROCESS, 0, -1) != 0) GTEST_SKIP() << "no right to raise priority";
    setpriority(PRIO_PROCESS, 0, before);

    holdWorker();
    // The worker is parked during all these calls, yet each note must show the priority set just
    // before it. The changes therefore have to take their turn among the queued tasks: -16 for
    // true, -12 for false, -16 again and then -5.
    mTasklet.schedule(true);
    mTasklet.post("nice", &Recorder::nice, &mRecorder);
    mTasklet.schedule(false);
    mTasklet.post("nice", &Recorder::nice, &mRecorder);
    mTasklet.schedule(true);
    mTasklet.post("nice", &Recorder::nice, &mRecorder);
    mTasklet.setPriority(-5);
    mTasklet.post("nice", &Recorder::nice, &mRecorder);
    mGate.open();
    mTasklet.stop(1);
    EXPECT_EQ(mRecorder.order(), (std::vector<std::string>{"-16", "-12", "-16", "-5"}));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);  // only the worker changed
}

TEST(TaskletLifeTest, RestartsAfterStopAndTheDestructorStopsARunningTasklet) {
    Recorder recorder;
    {
        Tasklet tasklet;
        tasklet.start();
        tasklet.stop(0);
        tasklet.start();
        EXPECT_TRUE(tasklet.postAndWait("again", &Recorder::nice, &recorder));
        tasklet.start();  // running: keeps its thread
        EXPECT_TRUE(tasklet.postAndWait("again", &Recorder::nice, &recorder));
    }  // destroyed while running
    EXPECT_EQ(recorder.order().size(), 2u);
}

}  // namespace

namespace {

// An owner may drop its Tasklet from one of the Tasklet's own tasks (the last reference going
// away on the worker). The worker must not touch the freed Tasklet afterwards; the address
// sanitizer build reports it when it does.
TEST(TaskletLifeTest, DestroyedByItsOwnTaskTheWorkerLeavesTheFreedTaskletAlone) {
    auto* tasklet = new Tasklet;
    tasklet->start();
    tasklet->setName("SelfDestroy");
    std::promise<void> deleted;
    std::atomic<bool> cancelledRan{false};
    Gate gate;
    tasklet->postTask(std::make_shared<Task>("gate", [&gate] { gate.block(); }));
    gate.waitEntered();
    tasklet->postTask(std::make_shared<Task>("delete", [tasklet, &deleted] {
        // The destructor runs on the worker itself, which cannot join its own thread. The promise
        // belongs to the test and not to the Tasklet, so it can still be set after the delete.
        delete tasklet;
        deleted.set_value();
    }));
    // The gate keeps this task queued until the delete task runs, so destruction has to cancel it.
    tasklet->postTask(std::make_shared<Task>("after", [&cancelledRan] { cancelledRan = true; }));
    gate.open();
    deleted.get_future().wait();
    // Give the detached worker the time to return from the task and reach its loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cancelledRan.load());
}

}  // namespace
