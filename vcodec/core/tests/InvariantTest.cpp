// The state gate and the thread check: the two ways the codec side catches its own faults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include <vcodec/StateGate.h>
#include <vcodec/VCodecState.h>
#include <vcodec/util/Task.h>
#include <vcodec/util/Tasklet.h>
#include <vcodec/util/ThreadCheck.h>

namespace {

using namespace vcodec;

// The table leads from UNINIT to INIT and then back and forth between INIT and IDLE; no entry
// returns to UNINIT. The toString function provides the state names for the failure message.
const StateGate<VCodecState> kGate({{VCODEC_STATE_UNINIT, VCODEC_STATE_INIT},
                                    {VCODEC_STATE_INIT, VCODEC_STATE_IDLE},
                                    {VCODEC_STATE_IDLE, VCODEC_STATE_INIT}},
                                   toString);

TEST(InvariantTest, StateGateMovesOnlyAlongItsTable) {
    const struct {
        VCodecState from, to;
        bool allowed;
    } cases[] = {
            {VCODEC_STATE_UNINIT, VCODEC_STATE_INIT, true},
            {VCODEC_STATE_INIT, VCODEC_STATE_IDLE, true},
            {VCODEC_STATE_IDLE, VCODEC_STATE_INIT, true},
            {VCODEC_STATE_IDLE, VCODEC_STATE_IDLE, true},  // staying is no change
            {VCODEC_STATE_INIT, VCODEC_STATE_UNINIT, false},
            {VCODEC_STATE_UNINIT, VCODEC_STATE_IDLE, false},
    };
    Logger logger;
    for (const auto& c : cases) {
        // Equality is tested first, so IDLE to IDLE passes although the table has no such entry.
        EXPECT_EQ(c.allowed, c.from == c.to || kGate.allows(c.from, c.to))
                << toString(c.from) << "->" << toString(c.to);
        // A forbidden move would end the test process, so those pairs only go through allows.
        if (!c.allowed) continue;
        std::atomic<uint32_t> state{c.from};
        kGate.move(state, c.to, logger);
        EXPECT_EQ(static_cast<uint32_t>(c.to), state.load());
    }
}

TEST(InvariantDeathTest, AStateChangeOutsideTheTableEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Logger logger;
    std::atomic<uint32_t> state{VCODEC_STATE_INIT};
    EXPECT_DEATH(kGate.move(state, VCODEC_STATE_UNINIT, logger),
                 "state change not allowed: INIT->UNINIT");
}

TEST(InvariantDeathTest, ATaskOutsideItsWorkerEndsTheProcess) {
    // A worker thread is running when the death check starts, and a plain fork would copy only the
    // calling thread. The threadsafe style runs the test again in a new process, which starts its
    // own worker.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    util::Tasklet worker;
    worker.setName("Worker");
    worker.start();
    bool ran = false;
    // The flag is set after the check, so it proves that the check let the worker continue.
    ASSERT_TRUE(worker.postTaskAndWait(std::make_shared<util::Task>("check", [&] {
        VCODEC_CHECK_ON(worker);
        ran = true;
    })));
    EXPECT_TRUE(ran);
    // The same check now runs on the test's thread and must fail, naming the worker as set by
    // setName.
    EXPECT_DEATH(VCODEC_CHECK_ON(worker), "runs outside its worker Worker");
    worker.stop(0);
}

}  // namespace
