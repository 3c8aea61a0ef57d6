// The component base's stages: workflows, routing, dropped and pending works, finishing and
// drains.
#include <string.h>
#include <unistd.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------------------------
// Workflows

TEST_F(ComponentTest, SetWorkflowTable) {
    using CD = C2KynComponent::ComponentData;
    using S = C2KynComponent::WorkState;
    // One row of the table: the steps handed to setWorkflow and the state expected to follow each
    // state. The position in next is the numeric value of the state looked up, so entry 0 belongs
    // to UNPROCESSED and entry 2 to PROCESSED. A new state in the middle of the enum would shift
    // the rows.
    struct Case {
        std::vector<std::string> steps;
        std::vector<S> next;  // next state of UNPROCESSED .. COMPLETED
    };
    // Marks a state for which the workflow has recorded no transition. Most rows end in several of
    // these because their steps never pass through the later states.
    constexpr S U = S::UNDEFINED;
    // The repeated "process" row traces like this: UNPROCESSED leads to PROCESSED, PROCESSED to
    // PREPROCESSED, and PREPROCESSED back to PROCESSED. The closing step from PROCESSED to
    // COMPLETED finds that state already taken and is dropped, so COMPLETED appears nowhere in
    // that row.
    const Case cases[] = {
            {{"process"}, {S::PROCESSED, U, S::COMPLETED, U, U, U}},
            {{"preprocess", "process"}, {S::PREPROCESSED, S::PROCESSED, S::COMPLETED, U, U, U}},
            {{"preprocess", "process", "postprocess"},
             {S::PREPROCESSED, S::PROCESSED, S::POSTPROCESSED, S::COMPLETED, U, U}},
            {{"process", "asyncpostprocess"},
             {S::PROCESSED, U, S::ASYNCPOSTPROCESSED, U, S::COMPLETED, U}},
            // The first transition of a state wins.
            {{"process", "preprocess", "process"},
             {S::PROCESSED, S::PROCESSED, S::PREPROCESSED, U, U, U}},
            {{"bogus"}, {U, U, U, U, U, U}},
            {{}, {U, U, U, U, U, U}},
    };
    for (const Case& c : cases) {
        CD data;
        data.setWorkflow(c.steps);
        // The counter doubles as the state to look up, so the loop checks exactly the states a row
        // lists. A mismatch prints the number of steps and the state, since the rows have no
        // names.
        for (uint32_t s = 0; s < c.next.size(); ++s) {
            EXPECT_EQ(data.nextWorkState(s), c.next[s])
                    << "steps " << c.steps.size() << " state " << s;
        }
    }
    // In the table an unknown step reads UNDEFINED, just like a missing transition. Looking up
    // UNDEFINED itself tells more: it leads to COMPLETED, which is what a work meets if it is
    // carried on from there.
    CD unknown;
    unknown.setWorkflow({"bogus"});
    EXPECT_EQ(unknown.nextWorkState(S::UNDEFINED), S::COMPLETED);
}

// Works that the process hook leaves unmarked stay with the component until finish() is called
// with their frame index. The test parks three of them, finishes them from a foreign thread and
// checks order, results and the loop that ran each stage.
TEST_F(ComponentTest, EncoderWorkflowFinishedFromAnotherThread) {
    // An empty hook replaces the default processing, so no work is marked as processed and none
    // completes by itself.
    mComp->processHook = [](const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) {};
    start(std::vector<std::string>{"preprocess", "process"});
    for (uint64_t i = 1; i <= 3; ++i) ASSERT_EQ(queue(MakeWork(i, i * 100)), C2_OK);
    // Process calls run in queue order on one loop, so once the third is recorded the other two
    // works have been through the stage as well.
    ASSERT_TRUE(mComp->waitForCall("process:3"));
    EXPECT_EQ(mListener->workCount(), 0u);  // pending until finished

    // Stands for a codec engine that reports its results on a thread of its own, neither the
    // test's nor one of the component's loops. The indices are finished in the order 1, 2, 3, and
    // the client is expected to get the works in that order.
    std::thread engine([&] {
        for (uint64_t i = 1; i <= 3; ++i) {
            mComp->finish(i, [](const std::unique_ptr<C2Work>& w) {
                MarkProcessed(w);
                w->worklets.front()->output.flags = C2FrameData::FLAG_END_OF_STREAM;
            });
        }
    });
    engine.join();
    // The join only proves that the finish calls were made. Delivery to the listener may still be
    // under way, so it is awaited separately.
    ASSERT_TRUE(mListener->waitForWorks(3));
    auto works = mListener->takeWorks();
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(IndexOf(works[i]), i + 1);
        EXPECT_EQ(works[i]->result, C2_OK);
        EXPECT_EQ(count("preprocess:" + std::to_string(i + 1)), 1);
    }
    // onInit runs on the main loop, so its recorded thread serves as the reference: process must
    // share it, while preprocess must be on neither that thread nor the test's.
    const auto main = mComp->threadOf("onInit");
    EXPECT_EQ(mComp->threadOf("process:1"), main);
    EXPECT_NE(mComp->threadOf("preprocess:1"), main);
    EXPECT_NE(mComp->threadOf("preprocess:1"), std::this_thread::get_id());
}

// The default process stage marks the work, which would let it complete after post-processing.
// With the mark taken back, the work is held at the last stage, and postFinish() is the call that
// releases it, as finish() does for the process stage.
TEST_F(ComponentTest, PostProcessStageParksUntilPostFinish) {
    // A work stays at the post-process stage when the hook clears its processed mark.
    mComp->postprocessHook = [](const std::unique_ptr<C2Work>& w,
                                const std::shared_ptr<C2BlockPool>&) { w->workletsProcessed = 0; };
    start(std::vector<std::string>{"preprocess", "process", "postprocess"});
    ASSERT_EQ(queue(MakeWork(5)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("postprocess:5"));
    EXPECT_EQ(mListener->workCount(), 0u);
    mComp->postFinish(5, [](const std::unique_ptr<C2Work>& w) { MarkProcessed(w); });
    ASSERT_TRUE(mListener->waitForWorks(1));
    EXPECT_EQ(mListener->takeWorks()[0]->result, C2_OK);
    // Together these two checks show that post-processing has a loop of its own, shared with
    // neither the process nor the preprocess stage.
    EXPECT_NE(mComp->threadOf("postprocess:5"), mComp->threadOf("process:5"));
    EXPECT_NE(mComp->threadOf("postprocess:5"), mComp->threadOf("preprocess:5"));
}

// Works the framework cannot carry on with go back to the client with a failure.
TEST_F(ComponentTest, DroppedWorksAreReturnedWithAnError) {
    // A row sets up one way to fail and names what the client sees: the result on the returned
    // work and whether the listener's error callback fires too. A workflow of nullopt leaves the
    // component on its default, which is not the same as an empty list of steps.
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> workflow;
        bool dropWorklets;
        c2_status_t poolStatus;
        c2_status_t result;
        bool onError;
    };
    // Works without a usable next stage, or marked as processed with no worklet to show for it,
    // come back as C2_CORRUPTED without an error callback. A failed pool look-up instead passes
    // its own status on, C2_NO_MEMORY here, both as the work's result and as the error code.
    const Case cases[] = {
            {"empty workflow", std::vector<std::string>{}, false, C2_OK, C2_CORRUPTED, false},
            {"unknown stage", std::vector<std::string>{"bogus"}, false, C2_OK, C2_CORRUPTED, false},
            {"processed without worklet", std::nullopt, true, C2_OK, C2_CORRUPTED, false},
            {"pool failure", std::nullopt, false, C2_NO_MEMORY, C2_NO_MEMORY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pool status is global to the process, so a status scripted by one row would
        // otherwise still apply in the next. It has to be set before the work is queued, because
        // the process stage is what looks the pool up.
        ResetCodec2BlockPoolsForTesting();
        if (c.poolStatus != C2_OK)
            SetCodec2BlockPoolStatusForTesting(C2BlockPool::BASIC_LINEAR, c.poolStatus);
        // Each row gets its own component and listener, as workflow, hook and received works must
        // not carry over. The fixture's component is left unstarted; only the interface is shared.
        auto listener = std::make_shared<RecordingListener>();
        auto comp = std::make_shared<TestComponent>(mIntf);
        ASSERT_EQ(comp->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);
        comp->workflow = c.workflow;
        if (c.dropWorklets) {
            comp->processHook = [](const std::unique_ptr<C2Work>& w,
                                   const std::shared_ptr<C2BlockPool>&) {
                // One processed worklet is claimed while the list is empty, so code that trusts
                // the count and takes the front worklet would read from an empty list.
                w->worklets.clear();
                w->workletsProcessed = 1;
            };
        }
        ASSERT_EQ(comp->start(), C2_OK);
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(MakeWork(9));
        ASSERT_EQ(comp->queue_nb(&items), C2_OK);
        ASSERT_TRUE(listener->waitForWorks(1));
        auto works = listener->takeWorks();
        EXPECT_EQ(IndexOf(works[0]), 9u);
        EXPECT_EQ(works[0]->result, c.result);
        if (c.onError) {
            ASSERT_TRUE(listener->waitForErrors(1));
            // The listener receives the status as an unsigned number, hence the cast; a negative
            // c2_status_t would not compare equal to it otherwise without a sign warning.
            EXPECT_EQ(listener->errors()[0], static_cast<uint32_t>(c.poolStatus));
        } else {
            EXPECT_TRUE(listener->errors().empty());
        }
    }
}

// The process stage must hand the hook a cleaned input: config updates already applied to the
// interface, null buffers taken out, null updates skipped and a pool supplied.
TEST_F(ComponentTest, ProcessSeesConfigUpdatesAndNoNullBuffer) {
    std::vector<uint32_t> configuredAtProcess;
    // The start value differs from the expected 0, so the last check cannot pass merely because
    // the hook never ran.
    size_t buffersAtProcess = 99;
    mComp->processHook = [&](const std::unique_ptr<C2Work>& w,
                             const std::shared_ptr<C2BlockPool>& pool) {
        // The hook runs on the main loop and writes to locals of the test. They are read only
        // after the work has come back, so the hook is done with them by then.
        configuredAtProcess = mIntf->configuredIndices();
        buffersAtProcess = w->input.buffers.size();
        EXPECT_TRUE(pool != nullptr);
        MarkProcessed(w);
    };
    start();
    auto work = MakeWork(1);
    work->input.buffers.push_back(nullptr);
    work->input.configUpdate.push_back(
            std::make_unique<C2StreamBufferTypeSetting::output>(0u, C2BufferData::LINEAR));
    work->input.configUpdate.push_back(nullptr);
    ASSERT_EQ(queue(std::move(work)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    // Two updates were queued, one of them null, so exactly one index must have reached the
    // interface.
    ASSERT_EQ(configuredAtProcess.size(), 1u);
    EXPECT_EQ(configuredAtProcess[0], (uint32_t)C2StreamBufferTypeSetting::output::PARAM_TYPE);
    EXPECT_EQ(buffersAtProcess, 0u);
}

// Pending works are found by frame index, so two under one index cannot both be kept. The newer
// one takes the place, and the older goes back to the client as C2_CORRUPTED instead of being
// lost.
TEST_F(ComponentTest, SecondPendingWorkUnderOneIndexReturnsTheFirst) {
    mComp->processHook = [](const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) {};
    start();
    // Both works have index 7; the timestamps 1 and 2 are what tells them apart when they come
    // back.
    auto first = MakeWork(7, 1);
    auto second = MakeWork(7, 2);
    ASSERT_EQ(queue(std::move(first)), C2_OK);
    ASSERT_EQ(queue(std::move(second)), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto works = mListener->takeWorks();
    EXPECT_EQ(works[0]->input.ordinal.timestamp.peeku(), 1u);
    EXPECT_EQ(works[0]->result, C2_CORRUPTED);

    // The index now belongs to the second work, so this finish completes the one with timestamp 2.
    // takeWorks() has emptied the listener, which is why waiting for one work again means a new
    // one.
    mComp->finish(7, [](const std::unique_ptr<C2Work>& w) { MarkProcessed(w); });
    ASSERT_TRUE(mListener->waitForWorks(1));
    works = mListener->takeWorks();
    EXPECT_EQ(works[0]->input.ordinal.timestamp.peeku(), 2u);
    EXPECT_EQ(works[0]->result, C2_OK);
}

// ---------------------------------------------------------------------------------------------
// Finishing

TEST_F(ComponentTest, FinishTable) {
    // A row describes one use of finish(): what is pending beforehand, how often the fill callback
    // leaves the work undone, and what comes of it. The number of finish() calls is not a field of
    // its own; it is fillsToComplete plus one.
    struct Case {
        const char* name;
        bool pending;  // a work is pending under index 3
        uint32_t inputFlags;
        bool dummy;
        int fillsToComplete;   // fills that leave the work unprocessed before one completes it
        c2_status_t finished;  // what onFinished is told, C2_OK: not called
        size_t delivered;
        int fillCalls;
    };
    // An unknown index fails before fill is called, hence 0 fills. A sync work is filled once but
    // not delivered. With dummy set, a missing work is no error: finish() makes one, and it is
    // delivered like a pending work.
    const Case cases[] = {
            {"unknown index", false, 0, false, 0, C2_NOT_FOUND, 0, 0},
            {"pending work", true, 0, false, 0, C2_OK, 1, 1},
            {"fill keeps it pending", true, 0, false, 1, C2_OK, 1, 2},
            {"sync work is released", true, kSyncWorkFlag, false, 0, C2_OK, 0, 0},
            {"dummy makes a new work", false, 0, true, 0, C2_OK, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = std::make_shared<RecordingListener>();
        auto comp = std::make_shared<TestComponent>(mIntf);
        ASSERT_EQ(comp->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);
        comp->processHook = [](const std::unique_ptr<C2Work>&,
                               const std::shared_ptr<C2BlockPool>&) {};
        ASSERT_EQ(comp->start(), C2_OK);
        if (c.pending) {
            std::list<std::unique_ptr<C2Work>> items;
            items.push_back(MakeWork(3, 30, c.inputFlags));
            ASSERT_EQ(comp->queue_nb(&items), C2_OK);
            ASSERT_TRUE(comp->waitForCall("process:3"));
        }
        std::atomic<int> fills{0};
        std::promise<std::pair<c2_status_t, uint64_t>> told;
        auto fill = [&](const std::unique_ptr<C2Work>& w) {
            // The old count is compared, so with fillsToComplete 1 the first call sees 0 and
            // leaves the work pending, and the second sees 1 and completes it.
            if (fills++ >= c.fillsToComplete) {
                // A pending work has this index already. The work made for the dummy row gets it
                // here, and the delivery check below relies on it.
                w->input.ordinal.frameIndex = 3;
                MarkProcessed(w);
            }
        };
        // A promise takes a value only once. That is enough because the row that expects this
        // callback calls finish() a single time.
        auto onFinished = [&](c2_status_t err, uint64_t index) { told.set_value({err, index}); };
        for (int i = 0; i <= c.fillsToComplete; ++i) {
            comp->finish(3, fill, onFinished, nullptr, c.dummy);
        }
        if (c.finished != C2_OK) {
            auto result = told.get_future();
            ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
            auto [err, index] = result.get();
            EXPECT_EQ(err, c.finished);
            EXPECT_EQ(index, 3u);
        }
        if (c.delivered) {
            ASSERT_TRUE(listener->waitForWorks(c.delivered));
            EXPECT_EQ(IndexOf(listener->takeWorks()[0]), 3u);
        }
        // A later work passes behind the finishes: nothing else was delivered for them.
        comp->processHook = nullptr;
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(MakeWork(100));
        ASSERT_EQ(comp->queue_nb(&items), C2_OK);
        ASSERT_TRUE(listener->waitForWorks(1));
        EXPECT_EQ(IndexOf(listener->takeWorks()[0]), 100u);
        // Read only after work 100 has come back, when the earlier finishes have been handled and
        // no further fill can change the count.
        EXPECT_EQ(fills.load(), c.fillCalls);
    }
}

// After a reset, finish() reports C2_BAD_STATE, not the C2_NOT_FOUND a running component gives for
// an unknown index, and leaves the fill callback uncalled. Callers with late engine results can
// rely on being told.
TEST_F(ComponentTest, FinishAfterResetIsRefused) {
    mComp->processHook = [](const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) {};
    start();
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    ASSERT_TRUE(mComp->waitForCall("process:2"));
    ASSERT_EQ(mComp->reset(), C2_OK);
    std::promise<c2_status_t> told;
    bool filled = false;
    mComp->finish(
            2, [&](const std::unique_ptr<C2Work>&) { filled = true; },
            [&](c2_status_t err, uint64_t) { told.set_value(err); });
    auto result = told.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), C2_BAD_STATE);
    EXPECT_FALSE(filled);
}

TEST_F(ComponentTest, SyncWorkJoinsTheMainQueueAfterQueuedWorks) {
    mComp->processHook = [](const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) {};
    start(std::vector<std::string>{"preprocess", "process"});
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    // Works 1 and 2 have reached the process stage and stay pending there, as the hook does
    // nothing, before the sync work is sent.
    ASSERT_TRUE(mComp->waitForCall("process:2"));
    mComp->sendSyncWork(50, [](const std::unique_ptr<C2Work>& w) {
        // The callback sets up the new work before it is queued. This flag is what later makes
        // finish() release the work instead of delivering it.
        w->input.flags = static_cast<C2FrameData::flags_t>(kSyncWorkFlag);
    });
    ASSERT_TRUE(mComp->waitForCall("process:50"));
    EXPECT_LT(position("process:2"), position("process:50"));
    EXPECT_EQ(count("preprocess:50"), 0);  // it enters after the pre-process stage
    EXPECT_EQ(mComp->threadOf("process:50"), mComp->threadOf("onInit"));

    // Its finish releases it; it never reaches the client.
    mComp->finish(50, [](const std::unique_ptr<C2Work>& w) { MarkProcessed(w); });
    // Work 50 was finished first, so if it did reach the client it would be in front. Finding work
    // 1 there shows that it was released.
    mComp->finish(1, [](const std::unique_ptr<C2Work>& w) { MarkProcessed(w); });
    ASSERT_TRUE(mListener->waitForWorks(1));
    EXPECT_EQ(IndexOf(mListener->takeWorks()[0]), 1u);
}

// ---------------------------------------------------------------------------------------------
// Drain and restart

// A drain in a workflow that starts with pre-processing passes that stage behind the works
// queued before it, without any hook seeing it, and reaches drain on the main loop.
TEST_F(ComponentTest, DrainPassesEarlierStagesInOrder) {
    // Keeps work 1 inside its preprocess hook, so that work 2 and the drain request can line up
    // behind it before the stage moves on.
    Gate gate;
    mComp->preprocessHook = [&](const std::unique_ptr<C2Work>& w,
                                const std::shared_ptr<C2BlockPool>&) {
        if (IndexOf(w) == 1) gate.wait();
    };
    start(std::vector<std::string>{"preprocess", "process"});
    ASSERT_EQ(queue(MakeWork(1)), C2_OK);
    ASSERT_EQ(queue(MakeWork(2)), C2_OK);
    ASSERT_EQ(mComp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    // The call is recorded before the hook runs; otherwise this wait could not be met while the
    // gate is still closed.
    ASSERT_TRUE(mComp->waitForCall("preprocess:1"));
    gate.open();
    // The component records a drain with its mode as a number, so the expected entry is built from
    // the enum value.
    const std::string drainCall =
            "drain:" + std::to_string(static_cast<uint32_t>(C2Component::DRAIN_COMPONENT_WITH_EOS));
    ASSERT_TRUE(mComp->waitForCall(drainCall));
    ASSERT_TRUE(mListener->waitForWorks(2));
    EXPECT_LT(position("process:2"), position(drainCall));
    EXPECT_EQ(mComp->threadOf(drainCall), mComp->threadOf("onInit"));
    // No hook but drain saw the request.
    for (const std::string& call : mComp->calls()) {
        // The drain entry is skipped because its mode has the value 0 and would match the search
        // below. A stage hook that saw the request would record frame index 0, such as
        // "process:0".
        if (call == drainCall) continue;
        EXPECT_EQ(call.find(":0"), std::string::npos) << call;
    }
}

}  // namespace
}  // namespace test
}  // namespace android
