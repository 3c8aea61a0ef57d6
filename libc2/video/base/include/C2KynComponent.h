#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <C2Component.h>
#include <C2Work.h>
#include <media/stagefright/foundation/AHandler.h>
#include <media/stagefright/foundation/ALooper.h>
#include <media/stagefright/foundation/AMessage.h>
#include <media/stagefright/foundation/Mutexed.h>

#include "C2KynProfiler.h"

namespace android {

// Answers a message whose sender waits, with "err" = *err when err is given. A message whose
// sender does not wait ends the process: the reply protocol is broken.
void Reply(const sp<AMessage>& msg, int* err = nullptr);

// Base of the components of this system: the Codec2 component contract on five event loops of
// its own (main, pre-process, post-process, two asynchronous post-process loops), a workflow
// of stages chosen by the subclass, and sixteen hooks the subclass implements.
//
// Locks: the component-data lock is only held around a transition look-up and `onInit`, and no
// other lock of the component is taken inside it; queue mutexes are taken in the order
// pre-process, main, post-process, asynchronous 1; the execution-state lock is never held
// together with a queue mutex. Listener calls are made with no component lock held.
class C2KynComponent : public C2Component, public std::enable_shared_from_this<C2KynComponent> {
public:
    enum WorkState : uint32_t {
        UNPROCESSED = 0,
        PREPROCESSED = 1,
        PROCESSED = 2,
        POSTPROCESSED = 3,
        ASYNCPOSTPROCESSED = 4,
        COMPLETED = 5,
        UNDEFINED = 6,
    };
    static std::string enumName(WorkState state);

    class ComponentData {
    public:
        // Replaces the workflow (stage words "preprocess", "process", "postprocess",
        // "asyncpostprocess") and rebuilds the transition table.
        void setWorkflow(const std::vector<std::string>& steps);
        // The next state, or UNDEFINED for an empty table or an unknown state.
        WorkState nextWorkState(uint32_t state) const;
        const std::vector<std::string>& workflow() const { return mWorkflow; }

    private:
        std::vector<std::string> mWorkflow;
        std::unordered_map<uint32_t, WorkState> mTransitions;
    };

    class WorkQueue {
    public:
        static constexpr uint32_t kNoDrain = 0xFFFFFFFF;

        struct Entry {
            std::unique_ptr<C2Work> work;  // empty for a drain request
            uint64_t generation = 0;       // the main queue's generation at entry
            uint32_t drainMode = kNoDrain;
            uint32_t state = UNPROCESSED;
            uint64_t session = 0;  // the component's session at entry (see mSession)
        };
        struct PendingEntry {
            std::unique_ptr<C2Work> work;
            uint64_t generation = 0;
            uint64_t session = 0;
        };

        WorkQueue();

        void push_back_entry(std::unique_ptr<Entry> entry) { mQueue.push_back(std::move(*entry)); }
        // Raises the generation and moves every queued work, then every pending work, to the
        // end of `flushed`; queued drain requests are dropped.
        void flushEntry(std::list<std::unique_ptr<C2Work>>* flushed);
        // Deletes every queued and pending entry.
        void clear();

        std::mutex mLock;
        uint64_t mGeneration = 0;
        std::list<Entry> mQueue;
        std::unordered_map<uint64_t, PendingEntry> mPending;
        int mLogLevel;
    };

    using FillWork = std::function<void(const std::unique_ptr<C2Work>&)>;
    using OnFinished = std::function<void(c2_status_t, uint64_t)>;

    explicit C2KynComponent(const std::shared_ptr<C2ComponentInterface>& intf);
    ~C2KynComponent() override;

    // C2Component
    c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener,
                               c2_blocking_t mayBlock) override;
    c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* const items) override;
    c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) override;
    c2_status_t flush_sm(flush_mode_t mode,
                         std::list<std::unique_ptr<C2Work>>* const flushedWork) override;
    c2_status_t drain_nb(drain_mode_t mode) override;
    c2_status_t start() override;
    c2_status_t stop() override;
    c2_status_t reset() override;
    c2_status_t release() override;
    std::shared_ptr<C2ComponentInterface> intf() override;

protected:
    // Hooks. Where each runs and what locks it sees is part of the contract: `process` runs on
    // the main loop with the main-queue mutex held and must not take it (finish only posts);
    // `setLatestInputTimestamp` runs on the client's thread under the main-queue mutex;
    // `onInit` runs with the component-data lock held; `onFlush_sm`, and `preWorkDone` /
    // `postWorkDone` for flushed works, run with four queue mutexes held.
    virtual void setLatestInputTimestamp(uint64_t timestamp) = 0;
    virtual c2_status_t onInit(const Mutexed<ComponentData>::Locked& data) = 0;
    virtual void onStart() = 0;
    virtual c2_status_t onStop() = 0;
    virtual void onReset() = 0;
    virtual void onRelease() = 0;
    virtual void onCancel() = 0;
    virtual void onFlush_sm(uint64_t generation) = 0;
    virtual std::shared_ptr<const C2Info> preWorkDone(const std::unique_ptr<C2Work>& work) = 0;
    virtual void postWorkDone(const std::shared_ptr<const C2Info>& info) = 0;
    virtual void process(const std::unique_ptr<C2Work>& work,
                         const std::shared_ptr<C2BlockPool>& pool) = 0;
    virtual void preprocess(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& pool) = 0;
    virtual void postprocess(const std::unique_ptr<C2Work>& work,
                             const std::shared_ptr<C2BlockPool>& pool) = 0;
    virtual void postprocessAsyncS1(const std::unique_ptr<C2Work>& work,
                                    const std::shared_ptr<C2BlockPool>& pool) = 0;
    virtual void postprocessAsyncS2(const std::unique_ptr<C2Work>& work,
                                    const std::shared_ptr<C2BlockPool>& pool) = 0;
    virtual c2_status_t drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>& pool) = 0;
    // Called on the client's thread by stop, reset and release before they wait for the
    // pre-process hook in progress: the subclass wakes whatever that hook waits on, so that the
    // wait is short. Nothing by default.
    virtual void interruptPreprocess() {}

    // Reports a failure to the listener, outside every lock; C2_OK reports nothing.
    void onError(c2_status_t status);
    c2_status_t getOutputBlockPoolId(uint64_t& poolId);
    // Stops the five loops once, however often it is called. A subclass calls it first in its
    // own destructor, so that no loop runs one of its hooks while it is being destroyed.
    void stopHandler();

    // Finishes the work pending at the process stage under frameIndex (or a new work when
    // dummy is set) on the main loop: fillWork fills it; onFinished, when set, is told when the
    // finish cannot be applied and may run with the stage queue's mutex held (it must not call
    // back into the component). `keep` is held until the finish has been handled. Any thread.
    void finish(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished = nullptr,
                std::shared_ptr<C2Buffer> keep = nullptr, bool dummy = false);
    // The same for the post-process stage, on the post-process loop.
    void postFinish(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished = nullptr,
                    bool dummy = false);
    // Injects a new work at PREPROCESSED on the main loop; only the index and the fill
    // function travel. Dropped without a report while the main loop is not running.
    void sendSyncWork(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished = nullptr,
                      bool dummy = false);

    // Set by the subclass in its constructor, before any client call.
    std::shared_ptr<c2kynprofiler::Profiler> mProfiler;
    int mLogLevel;

private:
    class LoopHandler;
    class WorkHandler;
    class PreProcessHandler;
    class PostProcessHandler;
    class PostProcessAsyncHandler;
    class BlockingBlockPool;
    struct ProcessDoneData;

    enum : uint32_t {
        kWhatPause = 0,
        kWhatResume = 1,
        kWhatProcess = 2,
        kWhatProcessDone = 3,
        kWhatProcessAsyncS2 = 3,
        kWhatInit = 6,
        kWhatStart = 7,
        kWhatStop = 8,
        kWhatReset = 9,
        kWhatRelease = 10,
        kWhatSyncWork = 11,
    };
    enum : uint32_t { kStateUninitialized = 0, kStateStopped = 1, kStateRunning = 2 };

    // Loop-side handlers, called by the handler classes with the component held.
    void onWorkMessage(const sp<AMessage>& msg, bool& running);

    bool processQueue();
    // The first entry of a stage queue, taken under its mutex; empty, with the stage's
    // empty-queue warning, when there is none. |more| tells whether entries remain.
    std::unique_ptr<WorkQueue::Entry> takeFront(WorkQueue& queue, const char* stage, bool* more);
    bool processPreQueue();
    bool processPostQueue();
    bool processPostQueueAsyncS1();
    bool processPostQueueAsyncS2();
    bool processParkingStage(WorkQueue& queue, WorkState stageState, const char* name, bool async);
    void dispatchWork(std::unique_ptr<WorkQueue::Entry> entry);
    void doFinish(WorkState state, uint64_t frameIndex, const FillWork& fillWork,
                  const OnFinished& onFinished, bool dummy);
    void doSyncWork(WorkState state, uint64_t frameIndex, const FillWork& fillWork);

    // Parks an unfinished work in the stage's pending map (its mutex held) and returns the older
    // work that was pending under the same frame index, if any.
    std::unique_ptr<C2Work> parkLocked(WorkQueue& queue, std::unique_ptr<WorkQueue::Entry> entry);
    WorkState nextWorkState(uint32_t state);
    uint32_t executionState();
    uint64_t currentSession();
    // Deletes an entry queued before the last stop or reset, with a warning; tells whether it
    // did. Such an entry is never processed or delivered after the next start.
    bool discardIfStale(std::unique_ptr<WorkQueue::Entry>& entry);
    std::shared_ptr<Listener> listener();
    // Hands one work to the listener with no lock held; without a listener the work is deleted.
    void deliver(std::unique_ptr<C2Work> work, bool withHooks);
    // Returns a work the framework cannot carry on with `result`; a work made by the component
    // itself (input flag 0x400) is deleted instead.
    void dropWork(std::unique_ptr<C2Work> work, c2_status_t result);
    std::shared_ptr<C2BlockPool> outputBlockPool();
    void setOutputBlockPool(std::shared_ptr<C2BlockPool> pool);
    c2_status_t resolveOutputBlockPool(std::shared_ptr<C2BlockPool>* pool);
    void clearMainQueue();
    // Waits until no pre-process hook runs. The caller has raised the session first, so no hook
    // of an earlier session starts afterwards: stop, reset and release never tear down what a
    // pre-process hook uses while it runs.
    void waitForPreprocess();
    void startLoop(const sp<ALooper>& looper, const sp<AHandler>& handler, const std::string& name);
    void postTo(uint32_t what, const sp<AHandler>& handler);

    Mutexed<ComponentData> mComponentData;
    const std::shared_ptr<C2ComponentInterface> mIntf;
    sp<ALooper> mPreProcessLooper;
    sp<PreProcessHandler> mPreProcessHandler;
    sp<ALooper> mPostProcessLooper;
    sp<PostProcessHandler> mPostProcessHandler;
    sp<ALooper> mAsyncLooper1;
    sp<ALooper> mAsyncLooper2;
    sp<PostProcessAsyncHandler> mAsyncHandler1;
    sp<PostProcessAsyncHandler> mAsyncHandler2;

    std::mutex mExecStateLock;
    uint32_t mState = kStateUninitialized;
    // Raised by every stop and reset: entries carry the session they were queued in, and those
    // of an earlier session are dropped wherever they turn up.
    uint64_t mSession = 0;
    std::shared_ptr<Listener> mListener;

    sp<ALooper> mLooper;
    sp<WorkHandler> mHandler;

    WorkQueue mMainQueue;
    WorkQueue mPreQueue;
    WorkQueue mPostQueue;
    WorkQueue mAsyncQueue1;
    WorkQueue mAsyncQueue2;

    // Set while the pre-process hook runs; checked together with the session of its work.
    std::mutex mPreprocessLock;
    std::condition_variable mPreprocessIdle;
    bool mPreprocessing = false;

    std::mutex mPoolLock;  // the output block pool is replaced on the main loop, read on all
    std::shared_ptr<C2BlockPool> mOutputBlockPool;

    std::atomic<bool> mHandlersStopped{false};
    std::mutex mStopLock;
};

}  // namespace android
