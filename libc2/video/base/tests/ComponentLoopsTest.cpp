// The component base's loops: which loop runs what, stopped loops, and the main loop's
// messages around a restart.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <android/log.h>
#include <testsupport/LogCapture.h>

#include "ComponentTestFixture.h"
#include "TestSync.h"

namespace android {
namespace test {
namespace {

using namespace std::chrono_literals;

TEST_F(ComponentTest, StopHandlerTwiceThenDestroy) {
    start();
    mComp->stopHandler();
    mComp->stopHandler();
    // The loops are gone: a stop or reset cannot reach the main loop any more and says so.
    EXPECT_EQ(mComp->stop(), C2_CORRUPTED);
    EXPECT_EQ(mComp->reset(), C2_CORRUPTED);
    EXPECT_EQ(count("onStop"), 0);
    EXPECT_EQ(count("onReset"), 0);
    mComp.reset();
}

TEST_F(ComponentTest, DefaultWorkflowProcessesOnTheMainLoop) {
    start();
    ASSERT_EQ(queue(MakeWork(1, 1000)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto works = mListener->takeWorks();
    EXPECT_EQ(IndexOf(works[0]), 1u);
    EXPECT_EQ(works[0]->result, C2_OK);
    EXPECT_EQ(mComp->threadOf("process:1"), mComp->threadOf("onInit"));
    EXPECT_NE(mComp->threadOf("process:1"), std::this_thread::get_id());
    EXPECT_EQ(count("preprocess:1"), 0);
    EXPECT_EQ(count("preWorkDone:1"), 1);
}

TEST_F(ComponentTest, AsyncStagesRunOnTheirLoops) {
    start(std::vector<std::string>{"process", "asyncpostprocess"});
    ASSERT_EQ(queue(MakeWork(4)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    EXPECT_EQ(mListener->takeWorks()[0]->result, C2_OK);
    EXPECT_LT(position("asyncS1:4"), position("asyncS2:4"));
    EXPECT_NE(mComp->threadOf("asyncS1:4"), mComp->threadOf("asyncS2:4"));
}

// Holds the main loop inside the stopped-state warning of the process stage, i.e. after the
// stage has seen STOPPED and before it looks at the queue, until the test lets it go. It waits
// on flags, not on a mutex, because the log library holds a lock of its own around the logger.
class StoppedWarningHold {
public:
    StoppedWarningHold() {
        sActive = this;
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        __android_log_set_logger(&StoppedWarningHold::logger);
    }
    ~StoppedWarningHold() {
        release();
        __android_log_set_logger(__android_log_stderr_logger);
        sActive = nullptr;
    }
    bool waitHeld() {
        return Eventually([&] { return mHeld.load(); });
    }
    void release() { mReleased = true; }

private:
    static void logger(const struct __android_logger_data* data, const char* message) {
        StoppedWarningHold* hold = sActive.load();
        if (hold && message && strstr(message, "Component in STOPPED state") &&
            !hold->mHeld.exchange(true)) {
            Eventually([&] { return hold->mReleased.load(); }, 10s);
        }
        __android_log_stderr_logger(data, message);
    }

    static inline std::atomic<StoppedWarningHold*> sActive{nullptr};
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mReleased{false};
};

// A process message left over from before a stop may meet the restart: the work queued after
// the restart is processed, not discarded with the leftovers.
TEST_F(ComponentTest, ALeftoverProcessMessageNeverDiscardsAWorkQueuedAfterRestart) {
    Gate inProcess;
    mComp->processHook = [&](const std::unique_ptr<C2Work>& w,
                             const std::shared_ptr<C2BlockPool>&) {
        if (IndexOf(w) == 1) inProcess.wait();
        MarkProcessed(w);
    };
    {
        // The first start posts a process message of its own; it must be gone before work 1
        // comes, so that no other process message waits behind the stop's.
        kyn::test::LogCapture log;
        start();
        ASSERT_TRUE(Eventually([&] { return log.contains("processQueue: queue is empty."); }));
    }
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("process:1"));

    StoppedWarningHold hold;
    std::promise<c2_status_t> stopped;
    std::thread stopper([&] { stopped.set_value(mComp->stop()); });
    // A listener can be set again once the component has left RUNNING; then give the stop the
    // moment it needs to post its message, so that the re-post of the processed work 1 comes
    // after it.
    ASSERT_TRUE(
            Eventually([&] { return mComp->setListener_vb(mListener, C2_MAY_BLOCK) == C2_OK; }));
    std::this_thread::sleep_for(200ms);
    inProcess.open();
    ASSERT_TRUE(hold.waitHeld());
    std::future<c2_status_t> stopResult = stopped.get_future();
    if (stopResult.wait_for(2s) != std::future_status::ready) {
        hold.release();
        stopper.join();
        GTEST_SKIP() << "the stop was not handled before the leftover process message";
    }
    stopper.join();
    ASSERT_EQ(stopResult.get(), C2_OK);

    ASSERT_EQ(mComp->start(), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    hold.release();
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto works = mListener->takeWorks();
    EXPECT_EQ(IndexOf(works[0]), 2u);
    EXPECT_EQ(count("process:2"), 1);
}

// A restart is not awaited, so the main loop may handle it, and the process message it posts,
// before start() has set the state to RUNNING; the work queued right after the restart must
// still run. Many restarts give the loop many chances to meet that moment.
TEST_F(ComponentTest, EveryRestartRunsTheWorkQueuedAfterIt) {
    start();
    constexpr uint64_t kRestarts = 300;
    for (uint64_t i = 1; i <= kRestarts; ++i) {
        ASSERT_EQ(queue(MakeWork(i)), C2_OK);
        ASSERT_TRUE(mListener->waitForWorks(i)) << "work " << i << " was lost";
        ASSERT_EQ(mComp->stop(), C2_OK);
        ASSERT_EQ(mComp->start(), C2_OK);
    }
}

}  // namespace
}  // namespace test
}  // namespace android
