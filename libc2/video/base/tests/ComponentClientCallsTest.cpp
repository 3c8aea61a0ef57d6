// The component base's states, client calls, restarts, output block pool and profiling
// records.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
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

// ---------------------------------------------------------------------------------------------
// States

enum class State { kUninitialized, kStopped, kRunning };
enum class Op { kStart, kStop, kReset, kRelease };

TEST_F(ComponentTest, StateTable) {
    struct Case {
        State from;
        Op op;
        c2_status_t result;
        State to;
        const char* hook;  // the hook the call runs on the main loop, if any
    };
    const Case cases[] = {
            {State::kUninitialized, Op::kStart, C2_OK, State::kRunning, "onInit"},
            {State::kUninitialized, Op::kStop, C2_BAD_STATE, State::kUninitialized, nullptr},
            {State::kUninitialized, Op::kReset, C2_OK, State::kUninitialized, "onReset"},
            {State::kUninitialized, Op::kRelease, C2_OK, State::kUninitialized, "onRelease"},
            {State::kStopped, Op::kStart, C2_OK, State::kRunning, "onStart"},
            {State::kStopped, Op::kStop, C2_BAD_STATE, State::kStopped, nullptr},
            {State::kStopped, Op::kReset, C2_OK, State::kUninitialized, "onReset"},
            {State::kStopped, Op::kRelease, C2_OK, State::kStopped, "onRelease"},
            {State::kRunning, Op::kStart, C2_BAD_STATE, State::kRunning, nullptr},
            {State::kRunning, Op::kStop, C2_OK, State::kStopped, "onStop"},
            {State::kRunning, Op::kReset, C2_OK, State::kUninitialized, "onReset"},
            {State::kRunning, Op::kRelease, C2_OK, State::kRunning, "onRelease"},
    };
    // The hooks run on the main loop (the wake-up of the pre-process hook runs on the caller's).
    auto mainLoopCalls = [](TestComponent& comp) {
        std::vector<std::string> calls = comp.calls();
        calls.erase(std::remove(calls.begin(), calls.end(), "interruptPreprocess"), calls.end());
        return calls;
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        auto comp = std::make_shared<TestComponent>(mIntf);
        ASSERT_EQ(comp->setListener_vb(mListener, C2_MAY_BLOCK), C2_OK);
        if (c.from != State::kUninitialized) {
            ASSERT_EQ(comp->start(), C2_OK);
            ASSERT_TRUE(comp->waitForCall("onStart"));  // runs after start has its answer
        }
        if (c.from == State::kStopped) {
            ASSERT_EQ(comp->stop(), C2_OK);
        }
        const size_t before = mainLoopCalls(*comp).size();

        c2_status_t result = C2_OK;
        switch (c.op) {
            case Op::kStart: result = comp->start(); break;
            case Op::kStop: result = comp->stop(); break;
            case Op::kReset: result = comp->reset(); break;
            case Op::kRelease: result = comp->release(); break;
        }
        EXPECT_EQ(result, c.result);
        if (c.hook) {
            EXPECT_TRUE(Eventually([&] {
                auto calls = mainLoopCalls(*comp);
                return std::find(calls.begin() + before, calls.end(), c.hook) != calls.end();
            }));
        } else {
            // A refused call sends nothing to the main loop: a later awaited call finds nothing
            // new before it.
            comp->release();
            auto calls = mainLoopCalls(*comp);
            EXPECT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), "onRelease");
        }

        // Which state it ended in: only RUNNING accepts works; from UNINITIALIZED a start runs
        // onInit again, from STOPPED it does not.
        std::list<std::unique_ptr<C2Work>> none;
        const bool running = comp->queue_nb(&none) == C2_OK;
        State to = State::kRunning;
        if (!running) {
            auto inits = [&] {
                auto calls = comp->calls();
                return std::count(calls.begin(), calls.end(), "onInit");
            };
            auto initsBefore = inits();
            EXPECT_EQ(comp->start(), C2_OK);
            to = inits() > initsBefore ? State::kUninitialized : State::kStopped;
        }
        EXPECT_EQ(static_cast<int>(to), static_cast<int>(c.to));
    }
}

TEST_F(ComponentTest, StartFailures) {
    // Before any listener the main loop has no component to run the init on.
    auto orphan = std::make_shared<TestComponent>(mIntf);
    EXPECT_EQ(orphan->start(), C2_CORRUPTED);
    EXPECT_TRUE(orphan->calls().empty());

    // An init failure is start's result and the component accepts no works.
    mComp->initResult = C2_NO_MEMORY;
    EXPECT_EQ(mComp->start(), C2_NO_MEMORY);
    EXPECT_EQ(queue(MakeWork(1)), C2_BAD_STATE);
    mComp->initResult = C2_OK;
    EXPECT_EQ(mComp->start(), C2_OK);
    EXPECT_EQ(count("onInit"), 2);
}

TEST_F(ComponentTest, ListenerWhileRunning) {
    start();
    auto other = std::make_shared<RecordingListener>();
    EXPECT_EQ(mComp->setListener_vb(other, C2_MAY_BLOCK), C2_BAD_STATE);
    EXPECT_EQ(mComp->setListener_vb(nullptr, C2_DONT_BLOCK), C2_BLOCKING);

    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));  // the old listener is kept
    EXPECT_EQ(other->workCount(), 0u);

    EXPECT_EQ(mComp->setListener_vb(nullptr, C2_MAY_BLOCK), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("preWorkDone:2"));
    EXPECT_EQ(mListener->workCount(), 1u);
}

TEST_F(ComponentTest, OnErrorReportsFailuresOnly) {
    mComp->onError(C2_OK);
    mComp->onError(C2_TIMED_OUT);
    ASSERT_TRUE(mListener->waitForErrors(1));
    EXPECT_EQ(mListener->errors(), std::vector<uint32_t>{C2_TIMED_OUT});

    ASSERT_EQ(mComp->setListener_vb(nullptr, C2_MAY_BLOCK), C2_OK);
    mComp->onError(C2_CORRUPTED);
    EXPECT_EQ(mListener->errors().size(), 1u);
}

// A restart whose block-pool id query fails answers the error and runs nothing: the component
// stays STOPPED, and the next start, once the query works, runs as usual.
TEST_F(ComponentTest, ARestartWithAFailedPoolQueryStaysStopped) {
    start();
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);  // makes the output block pool
    ASSERT_TRUE(mListener->waitForWorks(1));
    ASSERT_EQ(mComp->stop(), C2_OK);

    mIntf->setQueryError(C2_NO_MEMORY);
    EXPECT_EQ(mComp->start(), C2_NO_MEMORY);
    EXPECT_EQ(queue(MakeWork(2)), C2_BAD_STATE);
    EXPECT_EQ(mComp->stop(), C2_BAD_STATE);  // still STOPPED, not RUNNING

    mIntf->setQueryError(C2_OK);
    ASSERT_EQ(mComp->start(), C2_OK);
    ASSERT_EQ(queue(MakeWork(3)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(2));
    EXPECT_EQ(IndexOf(mListener->takeWorks()[1]), 3u);
    EXPECT_EQ(count("onStart"), 2);  // the first start and the last one
}

TEST_F(ComponentTest, QueueRules) {
    // Refused while not running: the works stay with the client.
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(MakeWork(1));
    EXPECT_EQ(mComp->queue_nb(&items), C2_BAD_STATE);
    EXPECT_EQ(items.size(), 1u);

    start();
    std::list<std::unique_ptr<C2Work>> none;
    EXPECT_EQ(mComp->queue_nb(&none), C2_OK);

    // Only the last work's timestamp counts, and only when it is not 0.
    items.clear();
    items.push_back(MakeWork(1, 500));
    items.push_back(MakeWork(2, 0));
    ASSERT_EQ(mComp->queue_nb(&items), C2_OK);
    EXPECT_TRUE(items.empty());
    items.push_back(MakeWork(3, 0));
    items.push_back(MakeWork(4, 700));
    ASSERT_EQ(mComp->queue_nb(&items), C2_OK);
    EXPECT_EQ(mComp->latestTimestamps(), std::vector<uint64_t>{700});
    ASSERT_TRUE(mListener->waitForWorks(4));
}

// ---------------------------------------------------------------------------------------------
// Flush

TEST_F(ComponentTest, FlushEntryReturnsQueuedThenPendingAndDropsDrains) {
    C2KynComponent::WorkQueue queue;
    auto entry = [](uint64_t index) {
        auto e = std::make_unique<C2KynComponent::WorkQueue::Entry>();
        if (index) e->work = MakeWork(index);
        return e;
    };
    queue.push_back_entry(entry(1));
    queue.push_back_entry(entry(0));  // a drain request
    queue.push_back_entry(entry(2));
    queue.mPending.emplace(3, C2KynComponent::WorkQueue::PendingEntry{MakeWork(3), 0});
    std::list<std::unique_ptr<C2Work>> flushed;
    flushed.push_back(MakeWork(99));
    queue.flushEntry(&flushed);
    std::vector<uint64_t> order;
    for (auto& w : flushed) order.push_back(IndexOf(w));
    EXPECT_EQ(order, (std::vector<uint64_t>{99, 1, 2, 3}));
    EXPECT_EQ(queue.mGeneration, 1u);
    EXPECT_TRUE(queue.mQueue.empty());
    EXPECT_TRUE(queue.mPending.empty());
}

TEST_F(ComponentTest, FlushReturnsPendingWorksByStageAndRaisesGenerations) {
    mComp->processHook = [](const std::unique_ptr<C2Work>& w, const std::shared_ptr<C2BlockPool>&) {
        if (IndexOf(w) != 1) MarkProcessed(w);  // 1 stays pending at the process stage
    };
    // A work stays at the post-process stage when the hook clears its processed mark.
    mComp->postprocessHook = [](const std::unique_ptr<C2Work>& w,
                                const std::shared_ptr<C2BlockPool>&) { w->workletsProcessed = 0; };
    start(std::vector<std::string>{"preprocess", "process", "postprocess"});
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("postprocess:2"));
    ASSERT_TRUE(mComp->waitForCall("process:1"));

    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_EQ(mComp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    std::vector<uint64_t> order;
    for (auto& w : flushed) order.push_back(IndexOf(w));
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2}));  // main queue before post-process
    EXPECT_EQ(count("preWorkDone:1"), 1);
    EXPECT_EQ(count("preWorkDone:2"), 1);

    std::list<std::unique_ptr<C2Work>> again;
    ASSERT_EQ(mComp->flush_sm(C2Component::FLUSH_COMPONENT, &again), C2_OK);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(mComp->flushGenerations(), (std::vector<uint64_t>{0, 1}));

    // Nothing is pending any more; the component goes on working.
    std::promise<c2_status_t> told;
    mComp->finish(
            1, [](const std::unique_ptr<C2Work>&) {},
            [&](c2_status_t err, uint64_t) { told.set_value(err); });
    auto result = told.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), C2_NOT_FOUND);
    mComp->postprocessHook = nullptr;
    ASSERT_EQ(queue(MakeWork(3)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    EXPECT_EQ(mListener->takeWorks()[0]->result, C2_OK);
}

TEST_F(ComponentTest, WorkOnAnUnpausedLoopDuringFlushComesBackNotFound) {
    Gate gate;
    mComp->asyncS1Hook = [&](const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) {
        gate.wait();
    };
    start(std::vector<std::string>{"process", "asyncpostprocess"});
    ASSERT_EQ(queue(MakeWork(8)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("asyncS1:8"));
    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_EQ(mComp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    EXPECT_TRUE(flushed.empty());
    gate.open();
    ASSERT_TRUE(mListener->waitForWorks(1));
    EXPECT_EQ(mListener->takeWorks()[0]->result, C2_NOT_FOUND);
}

TEST_F(ComponentTest, FlushAndDrainNeedARunningComponent) {
    std::list<std::unique_ptr<C2Work>> flushed;
    EXPECT_EQ(mComp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_BAD_STATE);
    EXPECT_EQ(mComp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_BAD_STATE);
    EXPECT_EQ(mComp->drain_nb(C2Component::DRAIN_CHAIN), C2_OMITTED);
    start();
    ASSERT_EQ(mComp->stop(), C2_OK);
    EXPECT_EQ(mComp->drain_nb(C2Component::DRAIN_CHAIN), C2_OMITTED);
    EXPECT_EQ(mComp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_BAD_STATE);
}

TEST_F(ComponentTest, DrainFailureReachesTheListener) {
    mComp->drainHook = [](uint32_t) { return C2_NO_MEMORY; };
    start();
    ASSERT_EQ(mComp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS), C2_OK);
    ASSERT_TRUE(mListener->waitForErrors(1));
    EXPECT_EQ(mListener->errors()[0], static_cast<uint32_t>(C2_NO_MEMORY));
}

TEST_F(ComponentTest, WorksQueuedAfterRestartRun) {
    kyn::test::LogCapture log;
    Gate gate;
    mComp->preprocessHook = [&](const std::unique_ptr<C2Work>& w,
                                const std::shared_ptr<C2BlockPool>&) {
        if (IndexOf(w) == 1) gate.wait();
    };
    start(std::vector<std::string>{"preprocess", "process"});
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("preprocess:1"));
    // The process stage logs the same warning when one of its messages meets the stopped
    // state, so the start's and the queue's process messages must be gone before the stop:
    // one of them took work 1, the other found the queue empty.
    ASSERT_TRUE(Eventually([&] { return log.contains("processQueue: queue is empty."); }));
    ASSERT_EQ(mComp->stop(), C2_OK);
    gate.open();  // work 1 reaches the main queue while the component is stopped
    ASSERT_TRUE(
            Eventually([&] { return log.contains("Component in STOPPED state, discard work"); }));

    ASSERT_EQ(mComp->start(), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    ASSERT_EQ(queue(MakeWork(3)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(2));
    auto works = mListener->takeWorks();
    EXPECT_EQ(IndexOf(works[0]), 2u);
    EXPECT_EQ(IndexOf(works[1]), 3u);
    EXPECT_EQ(count("process:1"), 0);
}

// A work inside a stage hook while the client stops (or resets) and starts again belongs to
// the old session: when the hook returns it is dropped, never processed or delivered in the new
// one, and the works queued after the restart run.
TEST_F(ComponentTest, AWorkFromBeforeAStopOrResetNeverComesOutAfterTheRestart) {
    struct Case {
        const char* name;
        std::vector<std::string> workflow;
        bool preStage;  // else the post-process stage holds the work
        bool reset;     // else stop
    };
    const Case cases[] = {
            {"pre-process, stop", {"preprocess", "process"}, true, false},
            {"pre-process, reset", {"preprocess", "process"}, true, true},
            {"post-process, stop", {"process", "postprocess"}, false, false},
            {"post-process, reset", {"process", "postprocess"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCodec2BlockPoolsForTesting();
        auto comp = std::make_shared<TestComponent>(mIntf);
        auto listener = std::make_shared<RecordingListener>();
        ASSERT_EQ(comp->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);
        Gate gate;
        TestComponent::Hook hold = [&](const std::unique_ptr<C2Work>& w,
                                       const std::shared_ptr<C2BlockPool>&) {
            if (IndexOf(w) == 1) gate.wait();
            if (!c.preStage) MarkProcessed(w);
        };
        (c.preStage ? comp->preprocessHook : comp->postprocessHook) = hold;
        comp->workflow = c.workflow;
        ASSERT_EQ(comp->start(), C2_OK);
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(MakeWork(1));
        ASSERT_EQ(comp->queue_nb(&items), C2_OK);
        ASSERT_TRUE(comp->waitForCall(c.preStage ? "preprocess:1" : "postprocess:1"));

        kyn::test::LogCapture log;
        if (c.preStage) {
            // The stop or reset waits for the pre-process hook; the work is discarded after it.
            auto done = std::async(std::launch::async,
                                   [&] { return c.reset ? comp->reset() : comp->stop(); });
            ASSERT_TRUE(comp->waitForCall("interruptPreprocess"));
            gate.open();
            ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
            ASSERT_EQ(done.get(), C2_OK);
            ASSERT_EQ(comp->start(), C2_OK);
        } else {
            ASSERT_EQ(c.reset ? comp->reset() : comp->stop(), C2_OK);
            ASSERT_EQ(comp->start(), C2_OK);
            gate.open();
        }
        ASSERT_TRUE(Eventually([&] { return log.contains("discard work"); }));

        items.push_back(MakeWork(2));
        ASSERT_EQ(comp->queue_nb(&items), C2_OK);
        ASSERT_TRUE(listener->waitForWorks(1));
        auto works = listener->takeWorks();
        ASSERT_EQ(works.size(), 1u);
        EXPECT_EQ(IndexOf(works[0]), 2u);
        auto calls = comp->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "process:1"), c.preStage ? 0 : 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "preWorkDone:1"), 0);
        comp.reset();  // its loops stop before the gate and the hook go
    }
}

// A stop, reset or release waits for the pre-process hook in progress before its own hook runs,
// and no work queued before it reaches the pre-process hook afterwards.
TEST_F(ComponentTest, StopResetAndReleaseWaitForThePreprocessHook) {
    for (Op op : {Op::kStop, Op::kReset, Op::kRelease}) {
        const char* hook = op == Op::kStop ? "onStop" : op == Op::kReset ? "onReset" : "onRelease";
        SCOPED_TRACE(hook);
        ResetCodec2BlockPoolsForTesting();
        Gate gate;  // outlives the component, whose hook may wait on it
        auto comp = std::make_shared<TestComponent>(mIntf);
        auto listener = std::make_shared<RecordingListener>();
        ASSERT_EQ(comp->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);
        std::atomic<bool> tornWhileHeld{false};
        comp->preprocessHook = [&](const std::unique_ptr<C2Work>& w,
                                   const std::shared_ptr<C2BlockPool>&) {
            if (IndexOf(w) != 1) return;
            gate.wait();
            const std::vector<std::string> calls = comp->calls();
            tornWhileHeld = std::count(calls.begin(), calls.end(), hook) != 0;
        };
        comp->workflow = std::vector<std::string>{"preprocess", "process"};
        ASSERT_EQ(comp->start(), C2_OK);
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(MakeWork(1));
        items.push_back(MakeWork(2));
        ASSERT_EQ(comp->queue_nb(&items), C2_OK);
        ASSERT_TRUE(comp->waitForCall("preprocess:1"));

        auto done = std::async(std::launch::async, [&] {
            return op == Op::kStop    ? comp->stop()
                   : op == Op::kReset ? comp->reset()
                                      : comp->release();
        });
        ASSERT_TRUE(comp->waitForCall("interruptPreprocess"));
        gate.open();
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(done.get(), C2_OK);

        EXPECT_FALSE(tornWhileHeld) << hook << " ran while the pre-process hook did";
        comp->stopHandler();  // whatever was left to run has run
        const std::vector<std::string> calls = comp->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), hook), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "preprocess:2"), 0);
        EXPECT_EQ(listener->workCount(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Output block pool

TEST_F(ComponentTest, OutputBlockPoolIdTable) {
    struct Case {
        bool graphic;
        std::vector<uint64_t> tuning;
        c2_status_t queryError;
        c2_status_t result;
        uint64_t poolId;
    };
    const Case cases[] = {
            {false, {}, C2_OK, C2_OK, C2BlockPool::BASIC_LINEAR},
            {true, {}, C2_OK, C2_OK, C2BlockPool::BASIC_GRAPHIC},
            {true, {0x1234, 5}, C2_OK, C2_OK, 0x1234},
            {false, {}, C2_NO_MEMORY, C2_NO_MEMORY, 77},
    };
    for (const Case& c : cases) {
        mIntf->setGraphic(c.graphic);
        mIntf->setPoolIds(c.tuning);
        mIntf->setQueryError(c.queryError);
        uint64_t poolId = 77;
        EXPECT_EQ(mComp->getOutputBlockPoolId(poolId), c.result);
        EXPECT_EQ(poolId, c.poolId);
    }
}

TEST_F(ComponentTest, RestartWithAnotherPoolDropsTheKeptPool) {
    SetCodec2BlockPoolForTesting(static_cast<C2BlockPool::local_id_t>(0x20),
                                 std::make_shared<IdPool>(0x20));
    std::vector<uint64_t> seen;
    std::mutex seenLock;
    mComp->processHook = [&](const std::unique_ptr<C2Work>& w,
                             const std::shared_ptr<C2BlockPool>& pool) {
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(pool->getLocalId());
        MarkProcessed(w);
    };
    start();
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    ASSERT_EQ(mComp->stop(), C2_OK);
    mIntf->setPoolIds({0x20});
    ASSERT_EQ(mComp->start(), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(2));
    std::lock_guard<std::mutex> guard(seenLock);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0x20}));
}

// The client calls and deliveries leave their records in the profiling file.
TEST_F(ComponentTest, WritesProfilingRecords) {
    char dir[] = "/tmp/kyn-comp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/profile.dat";
    auto profiler = std::make_shared<c2kynprofiler::Profiler>(file, 1);
    mComp->setProfiler(profiler);
    // The delivery's record is written after the listener has returned, so a client call made
    // in reaction to the delivery comes before it: the drain asked for by the listener fixes
    // the order of the records.
    std::atomic<bool> drained{false};
    mListener->onDelivered = [&] {
        if (!drained.exchange(true)) {
            EXPECT_EQ(mComp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS), C2_OK);
        }
    };
    start();
    ASSERT_EQ(queue(MakeWork(6, 500, 4)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("drain:1"));
    ASSERT_TRUE(mListener->waitForWorks(1));
    ASSERT_EQ(mComp->stop(), C2_OK);
    // A loop may still hold the component for the message it is handling; once the component
    // has let go of the profiler, dropping the last reference here writes the buffer out.
    mComp.reset();
    ASSERT_TRUE(Eventually([&] { return profiler.use_count() == 1; }));
    profiler.reset();

    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    unlink(file.c_str());
    rmdir(dir);
    auto u32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    std::vector<std::string> events;
    std::vector<uint32_t> headers;
    std::map<std::string, uint32_t> items;
    for (size_t at = 0; at + 44 <= b.size();) {
        const uint32_t header = u32(at);
        const size_t n = header & 0xFFFF;
        const std::string event(reinterpret_cast<const char*>(&b[at + 12]));
        events.push_back(event);
        headers.push_back(header);
        for (size_t i = 0; i < n; ++i) {
            items[event + "." + reinterpret_cast<const char*>(&b[at + 44 + 20 * i])] =
                    u32(at + 60 + 20 * i);
        }
        at += 44 + 20 * n;
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"start", "queue_nb", "drain_nb", "onWorkDone_nb", "stop"}));
    EXPECT_EQ(headers, (std::vector<uint32_t>{0, 0x10003, 1, 2, 0}));
    EXPECT_EQ(items["queue_nb.frameIndex"], 6u);
    EXPECT_EQ(items["queue_nb.frameTime"], 500u);
    EXPECT_EQ(items["queue_nb.flags"], 4u);
    EXPECT_EQ(items["onWorkDone_nb.frameTime"], 500u);
    EXPECT_EQ(items["drain_nb.drainMode"], 1u);
}

}  // namespace
}  // namespace test
}  // namespace android
