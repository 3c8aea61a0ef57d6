#define LOG_TAG "C2KynComponent"

#include "C2KynComponent.h"

#include <inttypes.h>

#include <android-base/logging.h>
#include <log/log.h>

#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <media/stagefright/foundation/AReplyToken.h>

#include "C2KynLog.h"
#include "C2KynLogLevel.h"

namespace android {
namespace {

constexpr int32_t kLoopPriority = -10;  // the platform's video priority
constexpr uint32_t kSyncWorkFlag = 0x400;
constexpr uint64_t kNoPoolId = 111000111;
const char* const kLogProperty = "vendor.kyn.c2.enable.comp.log";

using c2kynprofiler::Item;
namespace profiler = c2kynprofiler;

bool IsProcessed(const C2Work& work) { return work.workletsProcessed != 0; }

// Works made by the component itself (the synchronous end-of-stream work) never reach the
// client.
bool IsComponentWork(const C2Work& work) {
    return (static_cast<uint32_t>(work.input.flags) & kSyncWorkFlag) != 0;
}

uint64_t FrameIndexOf(const C2Work& work) { return work.input.ordinal.frameIndex.peeku(); }

// Every message is held from its creation, so that one whose post fails (its loop has been
// stopped) is freed rather than leaked.
sp<AMessage> NewMessage() { return new AMessage; }
sp<AMessage> NewMessage(uint32_t what, const sp<AHandler>& handler) {
    return new AMessage(what, handler);
}

}  // namespace

void Reply(const sp<AMessage>& msg, int* err) {
    sp<AReplyToken> replyId;
    CHECK(msg->senderAwaitsResponse(&replyId));
    sp<AMessage> reply = new AMessage;
    if (err) reply->setInt32("err", *err);
    reply->postReply(replyId);
}

// The record a finish or sync-work message carries.
struct C2KynComponent::ProcessDoneData : public RefBase {
    uint64_t frameIndex = 0;
    FillWork fillWork;
    OnFinished onFinished;
    bool dummy = false;
    std::shared_ptr<C2Buffer> keep;
};

// ---------------------------------------------------------------------------------------------
// Handlers: each promotes its component for the length of one message and never keeps it.

class C2KynComponent::LoopHandler : public AHandler {
public:
    explicit LoopHandler(bool running) : mRunning(running) {}

    void setComponent(const std::weak_ptr<C2KynComponent>& component) {
        std::lock_guard<std::mutex> guard(mLock);
        mComponent = component;
    }

protected:
    std::shared_ptr<C2KynComponent> component(const sp<AMessage>& msg) {
        std::shared_ptr<C2KynComponent> component;
        {
            std::lock_guard<std::mutex> guard(mLock);
            component = mComponent.lock();
        }
        if (!component) {
            KLOGW("component not yet set; msg = %s", msg->debugString().c_str());
            sp<AReplyToken> replyId;
            if (msg->senderAwaitsResponse(&replyId)) {
                sp<AMessage> reply = new AMessage;
                reply->setInt32("err", C2_CORRUPTED);
                reply->postReply(replyId);
            }
        }
        return component;
    }

    // Pause and resume, the same on every loop. Returns false for other codes.
    bool onPauseResume(const sp<AMessage>& msg) {
        sp<AReplyToken> replyId;
        switch (msg->what()) {
            case kWhatPause:
                mRunning = false;
                if (msg->senderAwaitsResponse(&replyId)) NewMessage()->postReply(replyId);
                return true;
            case kWhatResume:
                mRunning = true;
                if (msg->senderAwaitsResponse(&replyId)) NewMessage()->postReply(replyId);
                NewMessage(kWhatProcess, this)->post();
                return true;
            default:
                return false;
        }
    }

    void repost(uint32_t what) { NewMessage(what, this)->post(); }

    bool mRunning;  // touched on the loop's own thread only

private:
    std::mutex mLock;  // the component is set from the client's thread
    std::weak_ptr<C2KynComponent> mComponent;
};

class C2KynComponent::WorkHandler : public LoopHandler {
public:
    WorkHandler() : LoopHandler(false) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override {
        std::shared_ptr<C2KynComponent> c = component(msg);
        if (!c) return;
        if (onPauseResume(msg)) return;
        c->onWorkMessage(msg, mRunning);
    }
};

class C2KynComponent::PreProcessHandler : public LoopHandler {
public:
    PreProcessHandler() : LoopHandler(true) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override {
        std::shared_ptr<C2KynComponent> c = component(msg);
        if (!c || onPauseResume(msg)) return;
        if (msg->what() == kWhatProcess) {
            if (mRunning && c->processPreQueue()) repost(kWhatProcess);
            return;
        }
        KLOGE("Unrecognized msg: %d", (int)msg->what());
    }
};

class C2KynComponent::PostProcessHandler : public LoopHandler {
public:
    PostProcessHandler() : LoopHandler(true) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override {
        std::shared_ptr<C2KynComponent> c = component(msg);
        if (!c || onPauseResume(msg)) return;
        switch (msg->what()) {
            case kWhatProcess:
                if (mRunning && c->processPostQueue()) repost(kWhatProcess);
                return;
            case kWhatProcessDone: {
                // Handled while paused too: it waits for the queue's mutex and after a flush
                // finds nothing pending.
                sp<RefBase> obj;
                if (!msg->findObject("postprocess-done", &obj) || obj == nullptr) return;
                auto* data = static_cast<ProcessDoneData*>(obj.get());
                c->doFinish(POSTPROCESSED, data->frameIndex, data->fillWork, data->onFinished,
                            data->dummy);
                return;
            }
            default:
                KLOGE("Unrecognized msg: %d", (int)msg->what());
        }
    }
};

class C2KynComponent::PostProcessAsyncHandler : public LoopHandler {
public:
    PostProcessAsyncHandler() : LoopHandler(true) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override {
        std::shared_ptr<C2KynComponent> c = component(msg);
        if (!c || onPauseResume(msg)) return;
        switch (msg->what()) {
            case kWhatProcess:
                if (mRunning && c->processPostQueueAsyncS1()) repost(kWhatProcess);
                return;
            case kWhatProcessAsyncS2:
                if (mRunning && c->processPostQueueAsyncS2()) repost(kWhatProcessAsyncS2);
                return;
            default:
                KLOGE("Unrecognized msg: %d", (int)msg->what());
        }
    }
};

// The pool handed to every hook: forwards each call once to the platform pool.
class C2KynComponent::BlockingBlockPool : public C2BlockPool {
public:
    explicit BlockingBlockPool(std::shared_ptr<C2BlockPool> base) : mBase(std::move(base)) {}

    local_id_t getLocalId() const override { return mBase->getLocalId(); }
    C2Allocator::id_t getAllocatorId() const override { return mBase->getAllocatorId(); }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        return mBase->fetchLinearBlock(capacity, usage, block);
    }
    c2_status_t fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                   std::shared_ptr<C2CircularBlock>* block) override {
        return mBase->fetchCircularBlock(capacity, usage, block);
    }
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override {
        return mBase->fetchGraphicBlock(width, height, format, usage, block);
    }
    using C2BlockPool::fetchLinearBlock;
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage, std::shared_ptr<C2GraphicBlock>* block,
                                  C2Fence* fence) override {
        return mBase->fetchGraphicBlock(width, height, format, usage, block, fence);
    }

private:
    const std::shared_ptr<C2BlockPool> mBase;
};

// ---------------------------------------------------------------------------------------------
// Workflow

std::string C2KynComponent::enumName(WorkState state) {
    switch (state) {
        case UNPROCESSED: return "UNPROCESSED";
        case PREPROCESSED: return "PREPROCESSED";
        case PROCESSED: return "PROCESSED";
        case POSTPROCESSED: return "POSTPROCESSED";
        case ASYNCPOSTPROCESSED: return "ASYNCPOSTPROCESSED";
        case COMPLETED: return "COMPLETED";
        default: return "UNDEFINED";
    }
}

void C2KynComponent::ComponentData::setWorkflow(const std::vector<std::string>& steps) {
    mWorkflow = steps;
    mTransitions.clear();
    auto stateOf = [](const std::string& word) {
        if (word == "preprocess") return PREPROCESSED;
        if (word == "process") return PROCESSED;
        if (word == "postprocess") return POSTPROCESSED;
        if (word == "asyncpostprocess") return ASYNCPOSTPROCESSED;
        return UNDEFINED;
    };
    if (!steps.empty()) {
        // emplace keeps the first transition of a state.
        WorkState previous = UNPROCESSED;
        for (const std::string& word : steps) {
            WorkState state = stateOf(word);
            mTransitions.emplace(previous, state);
            previous = state;
        }
        mTransitions.emplace(previous, COMPLETED);
    }
    for (uint32_t s = UNPROCESSED; s <= UNDEFINED; ++s) {
        auto it = mTransitions.find(s);
        if (it == mTransitions.end()) continue;
        KLOGD_ANY("setWorkflow: %s->%s\n", enumName(static_cast<WorkState>(s)).c_str(),
                  enumName(it->second).c_str());
    }
}

C2KynComponent::WorkState C2KynComponent::ComponentData::nextWorkState(uint32_t state) const {
    if (mTransitions.empty()) {
        KLOGE("state table is empty.");
        return UNDEFINED;
    }
    auto it = mTransitions.find(state);
    if (it == mTransitions.end()) {
        KLOGE("unexpected work state.");
        return UNDEFINED;
    }
    return it->second;
}

C2KynComponent::WorkQueue::WorkQueue() : mLogLevel(c2kynlog::ReadLogLevel(kLogProperty)) {}

void C2KynComponent::WorkQueue::flushEntry(std::list<std::unique_ptr<C2Work>>* flushed) {
    ++mGeneration;
    for (Entry& entry : mQueue) {
        if (!entry.work) continue;  // a drain request
        KLOGD(2, "flush: queued frameIndex=%" PRIu64, FrameIndexOf(*entry.work));
        flushed->push_back(std::move(entry.work));
    }
    mQueue.clear();
    for (auto& [frameIndex, pending] : mPending) {
        KLOGD(2, "flush: pending frameIndex=%" PRIu64, frameIndex);
        flushed->push_back(std::move(pending.work));
    }
    mPending.clear();
}

void C2KynComponent::WorkQueue::clear() {
    mQueue.clear();
    mPending.clear();
}

// ---------------------------------------------------------------------------------------------
// Construction and client calls

C2KynComponent::C2KynComponent(const std::shared_ptr<C2ComponentInterface>& intf)
    : mLogLevel(c2kynlog::ReadLogLevel(kLogProperty)), mIntf(intf) {
    KLOGD(2, "C2KynComponent +");
    {
        Mutexed<ComponentData>::Locked data(mComponentData);
        data->setWorkflow({"process"});
    }
    const std::string name = mIntf->getName();
    mLooper = new ALooper;
    mHandler = new WorkHandler;
    startLoop(mLooper, mHandler, name);
    mPreProcessLooper = new ALooper;
    mPreProcessHandler = new PreProcessHandler;
    startLoop(mPreProcessLooper, mPreProcessHandler, name + ".preproc");
    mPostProcessLooper = new ALooper;
    mPostProcessHandler = new PostProcessHandler;
    startLoop(mPostProcessLooper, mPostProcessHandler, name + ".postproc");
    mAsyncLooper1 = new ALooper;
    mAsyncHandler1 = new PostProcessAsyncHandler;
    startLoop(mAsyncLooper1, mAsyncHandler1, name + ".postprocasyncs1");
    mAsyncLooper2 = new ALooper;
    mAsyncHandler2 = new PostProcessAsyncHandler;
    startLoop(mAsyncLooper2, mAsyncHandler2, name + ".postprocasyncs2");
    KLOGD(2, "C2KynComponent -");
}

void C2KynComponent::startLoop(const sp<ALooper>& looper, const sp<AHandler>& handler,
                               const std::string& name) {
    looper->setName(name.c_str());
    looper->registerHandler(handler);
    looper->start(false, false, kLoopPriority);
    KLOGD(1, "%s thread stared.", name.c_str());
}

C2KynComponent::~C2KynComponent() {
    KLOGD(2, "~C2KynComponent +");
    stopHandler();
    KLOGD(2, "~C2KynComponent -");
}

void C2KynComponent::stopHandler() {
    KLOGD(2, "stopHandler +");
    std::lock_guard<std::mutex> guard(mStopLock);
    if (!mHandlersStopped.load()) {
        mHandlersStopped = true;
        const std::pair<sp<ALooper>, sp<AHandler>> loops[] = {
            {mAsyncLooper2, mAsyncHandler2},
            {mAsyncLooper1, mAsyncHandler1},
            {mPostProcessLooper, mPostProcessHandler},
            {mPreProcessLooper, mPreProcessHandler},
            {mLooper, mHandler},
        };
        for (const auto& [looper, handler] : loops) {
            looper->unregisterHandler(handler->id());
            looper->stop();
        }
    }
    KLOGD(2, "stopHandler -");
}

c2_status_t C2KynComponent::setListener_vb(const std::shared_ptr<Listener>& listener,
                                           c2_blocking_t mayBlock) {
    std::weak_ptr<C2KynComponent> self = shared_from_this();
    mHandler->setComponent(self);
    mPreProcessHandler->setComponent(self);
    mPostProcessHandler->setComponent(self);
    mAsyncHandler1->setComponent(self);
    mAsyncHandler2->setComponent(self);

    std::lock_guard<std::mutex> guard(mExecStateLock);
    if (mState == kStateRunning) {
        if (listener) return C2_BAD_STATE;
        if (mayBlock == C2_DONT_BLOCK) return C2_BLOCKING;
    }
    mListener = listener;
    return C2_OK;
}

c2_status_t C2KynComponent::announce_nb(const std::vector<C2WorkOutline>& items) {
    (void)items;
    return C2_OMITTED;
}

std::shared_ptr<C2ComponentInterface> C2KynComponent::intf() { return mIntf; }

void C2KynComponent::postTo(uint32_t what, const sp<AHandler>& handler) {
    NewMessage(what, handler)->post();
}

c2_status_t C2KynComponent::start() {
    KLOGD(1, "start");
    uint32_t from;
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        if (mState == kStateRunning) return C2_BAD_STATE;
        profiler::Write(mProfiler, "start");
        // The kept pool is checked before anything runs, so that a failed query leaves the
        // component as it was and a later start can succeed.
        if (std::shared_ptr<C2BlockPool> pool = outputBlockPool()) {
            uint64_t poolId = 0;
            c2_status_t queried = getOutputBlockPoolId(poolId);
            if (queried != C2_OK) return queried;
            if (pool->getLocalId() != poolId) {
                setOutputBlockPool(nullptr);
                KLOGD(1, "Block pool was changed. poolId=%llu", (unsigned long long)poolId);
            }
        }
        from = mState;
    }
    int32_t err = C2_OK;
    if (from == kStateUninitialized) {
        sp<AMessage> reply;
        status_t posted = NewMessage(kWhatInit, mHandler)->postAndAwaitResponse(&reply);
        if (posted != OK || reply == nullptr) {
            KLOGE("start: the main loop did not answer (%d)", posted);
            return C2_CORRUPTED;
        }
        CHECK(reply->findInt32("err", &err));
    } else {
        // Entries that reached the main queue after stop emptied it are discarded like those
        // were; nothing new can be queued before the state is RUNNING again.
        clearMainQueue();
        // A restart is not awaited.
        postTo(kWhatStart, mHandler);
    }
    if (err != C2_OK) return static_cast<c2_status_t>(err);
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        mState = kStateRunning;
    }
    // Posted once the state is RUNNING, so that this pass takes whatever reached the main
    // queue since the clear above (an earlier session's entry is dropped there) and the works
    // queued behind it never wait for a process message that was not sent.
    if (from == kStateStopped) postTo(kWhatProcess, mHandler);
    return C2_OK;
}

c2_status_t C2KynComponent::stop() {
    KLOGD(1, "stop");
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        if (mState != kStateRunning) return C2_BAD_STATE;
        mState = kStateStopped;
        ++mSession;
    }
    sp<AMessage> reply;
    status_t posted = NewMessage(kWhatStop, mHandler)->postAndAwaitResponse(&reply);
    profiler::Write(mProfiler, "stop");
    clearMainQueue();
    if (posted != OK || reply == nullptr) {
        KLOGE("stop: the main loop did not answer (%d)", posted);
        return C2_CORRUPTED;
    }
    int32_t err = C2_OK;
    CHECK(reply->findInt32("err", &err));
    return static_cast<c2_status_t>(err);
}

c2_status_t C2KynComponent::reset() {
    KLOGD(1, "reset");
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        mState = kStateUninitialized;
        ++mSession;
    }
    sp<AMessage> reply;
    status_t posted = NewMessage(kWhatReset, mHandler)->postAndAwaitResponse(&reply);
    profiler::Write(mProfiler, "reset");
    clearMainQueue();
    if (posted != OK || reply == nullptr) {
        KLOGE("reset: the main loop did not answer (%d)", posted);
        return C2_CORRUPTED;
    }
    // A loop without its component answers with an error instead of running onReset.
    int32_t err = C2_OK;
    if (reply->findInt32("err", &err) && err != C2_OK) return static_cast<c2_status_t>(err);
    return C2_OK;
}

c2_status_t C2KynComponent::release() {
    KLOGD(1, "release");
    profiler::Write(mProfiler, "release");
    sp<AMessage> reply;
    NewMessage(kWhatRelease, mHandler)->postAndAwaitResponse(&reply);
    return C2_OK;
}

void C2KynComponent::clearMainQueue() {
    WorkQueue discarded;
    {
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        discarded.mQueue.swap(mMainQueue.mQueue);
        discarded.mPending.swap(mMainQueue.mPending);
    }
    // The works are deleted here, outside the queue's mutex.
}

void C2KynComponent::onError(c2_status_t status) {
    if (status == C2_OK) return;
    std::shared_ptr<Listener> l = listener();
    std::shared_ptr<C2KynComponent> self = weak_from_this().lock();
    if (!self) {
        KLOGW("%s: weak_from_this promote failed, component shared_ptr is already gone.",
              "onError");
        return;
    }
    if (!l) return;
    l->onError_nb(self, status);
    KLOGD(2, "%s: an error reported, err %d", "onError", status);
}

c2_status_t C2KynComponent::getOutputBlockPoolId(uint64_t& poolId) {
    C2StreamBufferTypeSetting::output bufferType(0u);
    std::vector<std::unique_ptr<C2Param>> heapParams;
    c2_status_t err = intf()->query_vb({&bufferType}, {C2PortBlockPoolsTuning::output::PARAM_TYPE},
                                       C2_DONT_BLOCK, &heapParams);
    if (err != C2_OK && err != C2_BAD_INDEX) {
        KLOGE("%s: query err = %d", "getOutputBlockPoolId", err);
        return err;
    }
    poolId = (bufferType && bufferType.value == C2BufferData::GRAPHIC) ? C2BlockPool::BASIC_GRAPHIC
                                                                       : C2BlockPool::BASIC_LINEAR;
    for (const std::unique_ptr<C2Param>& param : heapParams) {
        if (!param || param->coreIndex() != C2PortBlockPoolsTuning::CORE_INDEX) continue;
        const size_t bytes = param->size();
        if (bytes < sizeof(C2Param) + sizeof(uint64_t) || (bytes - sizeof(C2Param)) % 8 != 0) {
            continue;
        }
        const auto* tuning = static_cast<const C2PortBlockPoolsTuning::output*>(param.get());
        poolId = tuning->m.values[0];
        break;
    }
    return C2_OK;
}

std::shared_ptr<C2BlockPool> C2KynComponent::outputBlockPool() {
    std::lock_guard<std::mutex> guard(mPoolLock);
    return mOutputBlockPool;
}

void C2KynComponent::setOutputBlockPool(std::shared_ptr<C2BlockPool> pool) {
    std::lock_guard<std::mutex> guard(mPoolLock);
    mOutputBlockPool = std::move(pool);
}

c2_status_t C2KynComponent::resolveOutputBlockPool(std::shared_ptr<C2BlockPool>* pool) {
    uint64_t poolId = 0;
    c2_status_t err = getOutputBlockPoolId(poolId);
    if (err != C2_OK) return err;
    std::shared_ptr<C2BlockPool> current = outputBlockPool();
    if (current && current->getLocalId() == poolId) {
        *pool = current;
        return C2_OK;
    }
    std::shared_ptr<C2BlockPool> base;
    err = GetCodec2BlockPool(static_cast<C2BlockPool::local_id_t>(poolId), shared_from_this(), &base);
    KLOGD(1, "Using output block pool with poolID %llu => got %llu - %d",
          (unsigned long long)poolId,
          (unsigned long long)(base ? base->getLocalId() : kNoPoolId), err);
    if (err != C2_OK) return err;
    if (!base) return C2_CORRUPTED;
    auto wrapped = std::make_shared<BlockingBlockPool>(base);
    setOutputBlockPool(wrapped);
    *pool = wrapped;
    return C2_OK;
}

uint32_t C2KynComponent::executionState() {
    std::lock_guard<std::mutex> guard(mExecStateLock);
    return mState;
}

uint64_t C2KynComponent::currentSession() {
    std::lock_guard<std::mutex> guard(mExecStateLock);
    return mSession;
}

bool C2KynComponent::discardIfStale(std::unique_ptr<WorkQueue::Entry>& entry) {
    if (entry->session == currentSession()) return false;
    KLOGW("discard work #%" PRIu64 " queued before the last stop or reset",
          entry->work ? FrameIndexOf(*entry->work) : 0);
    entry.reset();
    return true;
}

std::shared_ptr<C2Component::Listener> C2KynComponent::listener() {
    std::lock_guard<std::mutex> guard(mExecStateLock);
    return mListener;
}

C2KynComponent::WorkState C2KynComponent::nextWorkState(uint32_t state) {
    Mutexed<ComponentData>::Locked data(mComponentData);
    return data->nextWorkState(state);
}

c2_status_t C2KynComponent::queue_nb(std::list<std::unique_ptr<C2Work>>* const items) {
    uint64_t session;
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        if (mState != kStateRunning) return C2_BAD_STATE;
        session = mSession;
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        wasEmpty = mMainQueue.mQueue.empty();
        uint64_t lastTimestamp = 0;
        bool any = false;
        while (items && !items->empty()) {
            std::unique_ptr<C2Work> work = std::move(items->front());
            items->pop_front();
            if (!work) {
                KLOGE("queue_nb: null work ignored");
                continue;
            }
            const uint32_t flags = static_cast<uint32_t>(work->input.flags);
            const uint64_t timestamp = work->input.ordinal.timestamp.peeku();
            const uint64_t frameIndex = FrameIndexOf(*work);
            KLOGD(2, "queue_nb: timestamp %u, frameIndex %" PRIu64 ", flags 0x%x",
                  (uint32_t)timestamp, frameIndex, flags);
            if (flags != 0) {
                profiler::Write<3>(mProfiler, "queue_nb",
                                   {{{"frameIndex", (uint32_t)frameIndex},
                                     {"frameTime", (uint32_t)timestamp},
                                     {"flags", flags}}});
            } else {
                profiler::Write<2>(mProfiler, "queue_nb",
                                   {{{"frameIndex", (uint32_t)frameIndex},
                                     {"frameTime", (uint32_t)timestamp}}});
            }
            WorkQueue::Entry entry;
            entry.work = std::move(work);
            entry.generation = mMainQueue.mGeneration;
            entry.session = session;
            mMainQueue.mQueue.push_back(std::move(entry));
            lastTimestamp = timestamp;
            any = true;
        }
        if (any && lastTimestamp != 0) setLatestInputTimestamp(lastTimestamp);
    }
    if (wasEmpty) postTo(kWhatProcess, mHandler);
    return C2_OK;
}

c2_status_t C2KynComponent::drain_nb(drain_mode_t mode) {
    if (mode == DRAIN_CHAIN) return C2_OMITTED;
    uint64_t session;
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        if (mState != kStateRunning) return C2_BAD_STATE;
        session = mSession;
    }
    profiler::Write<1>(mProfiler, "drain_nb", {{{"drainMode", (uint32_t)mode}}});
    std::lock_guard<std::mutex> guard(mMainQueue.mLock);
    bool wasEmpty = mMainQueue.mQueue.empty();
    WorkQueue::Entry entry;
    entry.generation = mMainQueue.mGeneration;
    entry.session = session;
    entry.drainMode = static_cast<uint32_t>(mode);
    mMainQueue.mQueue.push_back(std::move(entry));
    if (wasEmpty) postTo(kWhatProcess, mHandler);
    return C2_OK;
}

c2_status_t C2KynComponent::flush_sm(flush_mode_t mode,
                                     std::list<std::unique_ptr<C2Work>>* const flushedWork) {
    KLOGD(1, "flush_sm");
    if (executionState() != kStateRunning) return C2_BAD_STATE;
    profiler::Write<1>(mProfiler, "flush_sm", {{{"flushMode", (uint32_t)mode}}});
    std::list<std::unique_ptr<C2Work>> local;
    std::list<std::unique_ptr<C2Work>>* flushed = flushedWork ? flushedWork : &local;

    // The pauses make sure each loop has finished the message it was handling.
    for (const sp<AHandler>& handler :
         {sp<AHandler>(mPreProcessHandler), sp<AHandler>(mHandler), sp<AHandler>(mPostProcessHandler)}) {
        sp<AMessage> reply;
        NewMessage(kWhatPause, handler)->postAndAwaitResponse(&reply);
    }
    {
        std::lock_guard<std::mutex> pre(mPreQueue.mLock);
        std::lock_guard<std::mutex> main(mMainQueue.mLock);
        std::lock_guard<std::mutex> post(mPostQueue.mLock);
        std::lock_guard<std::mutex> async1(mAsyncQueue1.mLock);
        onFlush_sm(mMainQueue.mGeneration);
        mPreQueue.flushEntry(flushed);
        mMainQueue.flushEntry(flushed);
        mPostQueue.flushEntry(flushed);
        mAsyncQueue1.flushEntry(flushed);
        for (const std::unique_ptr<C2Work>& work : *flushed) {
            std::shared_ptr<const C2Info> info = preWorkDone(work);
            if (info) {
                KLOGD(2, "flushedWork return buffer: %u", (uint32_t)FrameIndexOf(*work));
                postWorkDone(info);
            }
        }
    }
    // The component's own synchronous works were never the client's.
    flushed->remove_if([](const std::unique_ptr<C2Work>& w) { return w && IsComponentWork(*w); });
    postTo(kWhatResume, mPreProcessHandler);
    postTo(kWhatResume, mHandler);
    postTo(kWhatResume, mPostProcessHandler);
    return C2_OK;
}

// ---------------------------------------------------------------------------------------------
// Main loop

void C2KynComponent::onWorkMessage(const sp<AMessage>& msg, bool& running) {
    switch (msg->what()) {
        case kWhatProcess:
            if (!running) {
                KLOGW("Ignore process message as we're not running.");
                return;
            }
            if (processQueue()) postTo(kWhatProcess, mHandler);
            return;
        case kWhatProcessDone: {
            sp<RefBase> obj;
            if (!msg->findObject("process-done", &obj) || obj == nullptr) return;
            auto* data = static_cast<ProcessDoneData*>(obj.get());
            if (!running) {
                KLOGW("Ignore process-done message as we're not running.");
                if (data->onFinished) data->onFinished(C2_BAD_STATE, data->frameIndex);
                return;
            }
            doFinish(PROCESSED, data->frameIndex, data->fillWork, data->onFinished, data->dummy);
            return;
        }
        case kWhatInit: {
            int32_t err;
            {
                Mutexed<ComponentData>::Locked data(mComponentData);
                err = onInit(data);
            }
            Reply(msg, &err);
            onStart();
            running = true;
            // Entries left behind by a reset must not keep new works from being processed.
            postTo(kWhatProcess, mHandler);
            return;
        }
        case kWhatStart:
            // start() posts the process message once the state is RUNNING.
            onStart();
            running = true;
            return;
        case kWhatStop: {
            int32_t err = onStop();
            Reply(msg, &err);
            return;
        }
        case kWhatReset:
            onReset();
            running = false;
            Reply(msg);
            return;
        case kWhatRelease:
            onRelease();
            running = false;
            Reply(msg);
            return;
        case kWhatSyncWork: {
            if (!running) return;
            sp<RefBase> obj;
            if (!msg->findObject("process-syncwork", &obj) || obj == nullptr) return;
            auto* data = static_cast<ProcessDoneData*>(obj.get());
            doSyncWork(PREPROCESSED, data->frameIndex, data->fillWork);
            return;
        }
        default:
            KLOGE("Unrecognized msg: %d", (int)msg->what());
    }
}

bool C2KynComponent::processQueue() {
    if (executionState() == kStateStopped) {
        // The queue is left alone: a restart may have queued works since the state was read.
        // Leftovers of the stop are discarded by the restart.
        KLOGW("Component in STOPPED state, discard work");
        return false;
    }
    bool more = false;
    std::unique_ptr<WorkQueue::Entry> entry = takeFront(mMainQueue, "processQueue", &more);
    if (!entry) return false;
    if (discardIfStale(entry)) return more;
    if (nextWorkState(entry->state) != PROCESSED) {
        dispatchWork(std::move(entry));
        return more;
    }

    std::shared_ptr<C2BlockPool> pool;
    c2_status_t err = resolveOutputBlockPool(&pool);
    if (err != C2_OK) {
        onError(err);
        dropWork(std::move(entry->work), err);
        return more;
    }
    if (!entry->work) {
        KLOGD(1, "processing drain");
        err = drain(entry->drainMode, pool);
        if (err != C2_OK) onError(err);
        return more;
    }

    std::unique_ptr<C2Work>& work = entry->work;
    std::vector<C2Param*> updates;
    for (const std::unique_ptr<C2Param>& param : work->input.configUpdate) {
        if (param) updates.push_back(param.get());
    }
    if (!updates.empty()) {
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        c2_status_t applied = intf()->config_vb(updates, C2_MAY_BLOCK, &failures);
        KLOGD(2, "applied %zu configUpdates => %s (%d)", updates.size(),
              asString(applied, "??"), applied);
    }
    const uint64_t frameIndex = FrameIndexOf(*work);
    KLOGD(2, "start processing frame #%" PRIu64 ", gen %" PRIu64, frameIndex, entry->generation);
    if (!work->input.buffers.empty() && !work->input.buffers.front()) {
        KLOGW("Encountered null input buffer. Clearing the input buffer");
        work->input.buffers.clear();
    }

    std::unique_ptr<C2Work> displaced;
    std::unique_ptr<C2Work> workless;
    {
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        process(work, pool);
        if (!IsProcessed(*work)) {
            KLOGD(2, "queue pending work #%" PRIu64, frameIndex);
            displaced = parkLocked(mMainQueue, std::move(entry));
        } else if (!work->worklets.empty()) {
            KLOGD(2, "work processed #%" PRIu64, frameIndex);
            entry->state = PROCESSED;
            mMainQueue.mQueue.push_back(std::move(*entry));
            return true;
        } else {
            workless = std::move(work);
        }
    }
    if (displaced) {
        KLOGE("unexpected pending work #%" PRIu64, FrameIndexOf(*displaced));
        dropWork(std::move(displaced), C2_CORRUPTED);
    }
    if (workless) {
        KLOGE("processed work #%" PRIu64 " holds no worklet", frameIndex);
        dropWork(std::move(workless), C2_CORRUPTED);
    }
    return more;
}

std::unique_ptr<C2Work> C2KynComponent::parkLocked(WorkQueue& queue,
                                                   std::unique_ptr<WorkQueue::Entry> entry) {
    const uint64_t frameIndex = FrameIndexOf(*entry->work);
    std::unique_ptr<C2Work> displaced;
    auto it = queue.mPending.find(frameIndex);
    if (it != queue.mPending.end()) {
        displaced = std::move(it->second.work);
        queue.mPending.erase(it);
    }
    queue.mPending.emplace(frameIndex, WorkQueue::PendingEntry{std::move(entry->work),
                                                               entry->generation, entry->session});
    return displaced;
}

// ---------------------------------------------------------------------------------------------
// Stage loops

std::unique_ptr<C2KynComponent::WorkQueue::Entry> C2KynComponent::takeFront(WorkQueue& queue,
                                                                           const char* stage,
                                                                           bool* more) {
    std::lock_guard<std::mutex> guard(queue.mLock);
    if (queue.mQueue.empty()) {
        KLOGW("%s: queue is empty.", stage);
        return nullptr;
    }
    auto entry = std::make_unique<WorkQueue::Entry>(std::move(queue.mQueue.front()));
    queue.mQueue.pop_front();
    *more = !queue.mQueue.empty();
    return entry;
}

bool C2KynComponent::processPreQueue() {
    bool more = false;
    std::unique_ptr<WorkQueue::Entry> entry = takeFront(mPreQueue, "processPreQueue", &more);
    if (!entry) return false;
    if (discardIfStale(entry)) return more;
    // A drain request passes the stage without the hook, in its place among the works.
    if (entry->work) {
        preprocess(entry->work, outputBlockPool());
        KLOGD(2, "preprocessed frame #%" PRIu64, FrameIndexOf(*entry->work));
    }
    entry->state = PREPROCESSED;
    dispatchWork(std::move(entry));
    return more;
}

bool C2KynComponent::processPostQueue() {
    return processParkingStage(mPostQueue, POSTPROCESSED, "processPostQueue", false);
}

bool C2KynComponent::processPostQueueAsyncS2() {
    return processParkingStage(mAsyncQueue2, ASYNCPOSTPROCESSED, "processPostQueueAsyncS2", true);
}

bool C2KynComponent::processParkingStage(WorkQueue& queue, WorkState stageState,
                                         const char* name, bool async) {
    bool more = false;
    std::unique_ptr<WorkQueue::Entry> entry = takeFront(queue, name, &more);
    if (!entry) return false;
    if (discardIfStale(entry)) return more;
    const bool atThisStage = nextWorkState(entry->state) == stageState;
    if (!atThisStage || !entry->work) {
        // A drain request passes the stage without the hook.
        if (atThisStage) entry->state = stageState;
        dispatchWork(std::move(entry));
        return more;
    }
    std::unique_ptr<C2Work>& work = entry->work;
    const uint64_t frameIndex = FrameIndexOf(*work);
    if (async) {
        postprocessAsyncS2(work, outputBlockPool());
    } else {
        postprocess(work, outputBlockPool());
    }
    KLOGD(2, "postprocessed frame #%" PRIu64, frameIndex);
    if (IsProcessed(*work)) {
        KLOGD(2, "work postprocessed #%" PRIu64, frameIndex);
        entry->state = stageState;
        dispatchWork(std::move(entry));
        return more;
    }
    std::unique_ptr<C2Work> displaced;
    {
        std::lock_guard<std::mutex> guard(queue.mLock);
        KLOGD(2, "queue post pending work #%" PRIu64, frameIndex);
        displaced = parkLocked(queue, std::move(entry));
    }
    if (displaced) {
        KLOGE("unexpected post pending work #%" PRIu64, FrameIndexOf(*displaced));
        dropWork(std::move(displaced), C2_CORRUPTED);
    }
    return more;
}

bool C2KynComponent::processPostQueueAsyncS1() {
    bool more = false;
    std::unique_ptr<WorkQueue::Entry> entry =
            takeFront(mAsyncQueue1, "processPostQueueAsyncS1", &more);
    if (!entry) return false;
    if (discardIfStale(entry)) return more;
    if (nextWorkState(entry->state) != ASYNCPOSTPROCESSED) {
        dispatchWork(std::move(entry));
        return more;
    }
    if (entry->work) postprocessAsyncS1(entry->work, outputBlockPool());
    std::lock_guard<std::mutex> guard(mAsyncQueue2.mLock);
    bool wasEmpty = mAsyncQueue2.mQueue.empty();
    mAsyncQueue2.mQueue.push_back(std::move(*entry));
    if (wasEmpty) postTo(kWhatProcessAsyncS2, mAsyncHandler2);
    return more;
}

// ---------------------------------------------------------------------------------------------
// Routing and delivery

void C2KynComponent::dispatchWork(std::unique_ptr<WorkQueue::Entry> entry) {
    const WorkState next = nextWorkState(entry->state);
    const uint64_t frameIndex = entry->work ? FrameIndexOf(*entry->work) : 0;
    KLOGD(2, "next state: %s #%u", enumName(next).c_str(), (uint32_t)frameIndex);

    WorkQueue* queue = nullptr;
    sp<AHandler> handler;
    switch (next) {
        case PREPROCESSED: queue = &mPreQueue; handler = mPreProcessHandler; break;
        case PROCESSED: queue = &mMainQueue; handler = mHandler; break;
        case POSTPROCESSED: queue = &mPostQueue; handler = mPostProcessHandler; break;
        case ASYNCPOSTPROCESSED: queue = &mAsyncQueue1; handler = mAsyncHandler1; break;
        default: break;
    }
    if (queue == &mMainQueue && executionState() == kStateStopped) {
        // Discarded like the entries that stop emptied.
        KLOGW("Component in STOPPED state, discard work");
        return;
    }
    // A work of an earlier session neither enters a stage nor reaches the client.
    if (discardIfStale(entry)) return;
    if (queue) {
        std::lock_guard<std::mutex> guard(queue->mLock);
        bool wasEmpty = queue->mQueue.empty();
        queue->mQueue.push_back(std::move(*entry));
        if (wasEmpty) postTo(kWhatProcess, handler);
        return;
    }
    if (next != COMPLETED) {
        KLOGE("unexpected next state");
        dropWork(std::move(entry->work), C2_CORRUPTED);
        return;
    }
    std::unique_ptr<C2Work> work = std::move(entry->work);
    if (!work) return;  // a drain request that no process stage took
    if (IsComponentWork(*work)) return;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        generation = mMainQueue.mGeneration;
    }
    if (entry->generation != generation) {
        KLOGW("work form old generation: was %" PRIu64 " now %" PRIu64, entry->generation,
              generation);
        work->result = C2_NOT_FOUND;
        deliver(std::move(work), true);
        profiler::Write<2>(mProfiler, "onWorkDone_nb",
                           {{{"frameIndex", (uint32_t)frameIndex}, {"C2_NOT_FOUND", 1}}});
        return;
    }
    if (!IsProcessed(*work)) {
        KLOGE("unexpected work #%u", (uint32_t)frameIndex);
        work->result = C2_CORRUPTED;
        deliver(std::move(work), true);
        profiler::Write<2>(mProfiler, "onWorkDone_nb",
                           {{{"frameIndex", (uint32_t)frameIndex}, {"C2_CORRUPTED", 1}}});
        return;
    }
    uint64_t outTimestamp = 0;
    uint32_t outFlags = 0;
    if (!work->worklets.empty() && work->worklets.front()) {
        outTimestamp = work->worklets.front()->output.ordinal.timestamp.peeku();
        outFlags = static_cast<uint32_t>(work->worklets.front()->output.flags);
    }
    KLOGD(2, "returning this work #%u, timestamp %u, flags %u", (uint32_t)frameIndex,
          (uint32_t)outTimestamp, outFlags);
    deliver(std::move(work), true);
    if (outFlags != 0) {
        profiler::Write<3>(mProfiler, "onWorkDone_nb",
                           {{{"frameIndex", (uint32_t)frameIndex},
                             {"frameTime", (uint32_t)outTimestamp},
                             {"flags", outFlags}}});
    } else {
        profiler::Write<2>(mProfiler, "onWorkDone_nb",
                           {{{"frameIndex", (uint32_t)frameIndex},
                             {"frameTime", (uint32_t)outTimestamp}}});
    }
}

void C2KynComponent::deliver(std::unique_ptr<C2Work> work, bool withHooks) {
    std::shared_ptr<Listener> l = listener();
    std::shared_ptr<const C2Info> info;
    if (withHooks) info = preWorkDone(work);
    if (l) {
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        l->onWorkDone_nb(weak_from_this(), std::move(works));
    }
    if (withHooks && info) postWorkDone(info);
}

void C2KynComponent::dropWork(std::unique_ptr<C2Work> work, c2_status_t result) {
    if (!work || IsComponentWork(*work)) return;
    work->result = result;
    deliver(std::move(work), false);
}

// ---------------------------------------------------------------------------------------------
// Finishing works

void C2KynComponent::finish(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished,
                            std::shared_ptr<C2Buffer> keep, bool dummy) {
    sp<ProcessDoneData> data = new ProcessDoneData;
    data->frameIndex = frameIndex;
    data->fillWork = std::move(fillWork);
    data->onFinished = std::move(onFinished);
    data->dummy = dummy;
    data->keep = std::move(keep);
    sp<AMessage> msg = new AMessage(kWhatProcessDone, mHandler);
    msg->setObject("process-done", data);
    msg->post();
}

void C2KynComponent::postFinish(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished,
                                bool dummy) {
    sp<ProcessDoneData> data = new ProcessDoneData;
    data->frameIndex = frameIndex;
    data->fillWork = std::move(fillWork);
    data->onFinished = std::move(onFinished);
    data->dummy = dummy;
    sp<AMessage> msg = new AMessage(kWhatProcessDone, mPostProcessHandler);
    msg->setObject("postprocess-done", data);
    msg->post();
}

void C2KynComponent::sendSyncWork(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished,
                                  bool dummy) {
    (void)onFinished;
    (void)dummy;
    sp<ProcessDoneData> data = new ProcessDoneData;
    data->frameIndex = frameIndex;
    data->fillWork = std::move(fillWork);
    sp<AMessage> msg = new AMessage(kWhatSyncWork, mHandler);
    msg->setObject("process-syncwork", data);
    msg->post();
    KLOGD(2, "kWhatSyncWork sent");
}

void C2KynComponent::doFinish(WorkState state, uint64_t frameIndex, const FillWork& fillWork,
                              const OnFinished& onFinished, bool dummy) {
    const bool post = state == POSTPROCESSED || state == ASYNCPOSTPROCESSED;
    const char* name = post ? "doPostFinish" : "doFinish";
    if (state != PROCESSED && !post) {
        KLOGE("%s: unexpected next state", name);
        return;
    }
    WorkQueue& queue = state == POSTPROCESSED ? mPostQueue
                     : state == ASYNCPOSTPROCESSED ? mAsyncQueue2 : mMainQueue;
    std::unique_ptr<C2Work> work;
    uint64_t generation;
    uint64_t session = currentSession();
    if (dummy) {
        work = std::make_unique<C2Work>();
        work->worklets.emplace_back(new C2Worklet);
        std::lock_guard<std::mutex> guard(queue.mLock);
        generation = queue.mGeneration;
    } else {
        std::lock_guard<std::mutex> guard(queue.mLock);
        auto it = queue.mPending.find(frameIndex);
        if (it == queue.mPending.end()) {
            KLOGE("%s: unknown frame index: %" PRIu64, name, frameIndex);
            if (onFinished) onFinished(C2_NOT_FOUND, frameIndex);
            return;
        }
        work = std::move(it->second.work);
        generation = it->second.generation;
        session = it->second.session;
        queue.mPending.erase(it);
        if (IsComponentWork(*work)) {
            KLOGD(2, "doFinish: Release dummy sync work");
            return;  // deleted with `work`, outside the lock as it unwinds
        }
    }
    if (fillWork) {
        fillWork(work);
    } else {
        KLOGE("%s: no fill function for #%" PRIu64, name, frameIndex);
    }
    if (!IsProcessed(*work)) {
        std::unique_ptr<C2Work> lost;
        {
            std::lock_guard<std::mutex> guard(queue.mLock);
            // A work that took the key in the meantime stays; this one goes back with an error.
            if (queue.mPending.count(frameIndex) != 0) {
                lost = std::move(work);
            } else {
                queue.mPending.emplace(frameIndex, WorkQueue::PendingEntry{std::move(work),
                                                                           generation, session});
            }
        }
        if (lost) {
            KLOGE("%s: frame index %" PRIu64 " is pending twice", name, frameIndex);
            dropWork(std::move(lost), C2_CORRUPTED);
        }
        return;
    }
    KLOGD(2, "%s: returning %s work #%d, ts=%d", name, dummy ? "dummy" : "pending",
          (int)FrameIndexOf(*work), (int)work->input.ordinal.timestamp.peeku());
    auto entry = std::make_unique<WorkQueue::Entry>();
    entry->work = std::move(work);
    entry->generation = generation;
    entry->state = state;
    entry->session = session;
    dispatchWork(std::move(entry));
}

void C2KynComponent::doSyncWork(WorkState state, uint64_t frameIndex, const FillWork& fillWork) {
    if (state != PREPROCESSED) {
        KLOGE("unexpected next state");
        return;
    }
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->worklets.emplace_back(new C2Worklet);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        generation = mMainQueue.mGeneration;
    }
    if (fillWork) fillWork(work);
    auto entry = std::make_unique<WorkQueue::Entry>();
    entry->work = std::move(work);
    entry->generation = generation;
    entry->state = PREPROCESSED;
    entry->session = currentSession();
    dispatchWork(std::move(entry));
}

}  // namespace android
