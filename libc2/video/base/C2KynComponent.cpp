// Runs a component's message loops and life cycle, and turns client calls into queue entries and
// messages for those loops. setListener_vb() has to come before start(), as it gives the handlers
// their component; until then the loops answer a waiting caller with C2_CORRUPTED. start(), stop()
// and reset() change mState under mExecStateLock but wait for the main loop with that lock
// released. A queue entry carries the session it was accepted in, and stop(), reset() and
// release() raise the number, so leftovers can be told apart. flush_sm() pauses three loops and
// empties the queues while holding their mutexes.
#define LOG_TAG "C2KynComponent"

// The component base's construction, state changes and client calls.

#include "C2KynComponent.h"

#include <inttypes.h>

#include <android-base/logging.h>

#include <C2Config.h>
#include <C2PlatformSupport.h>

#include "C2KynComponentInternal.h"
#include "C2KynLogLevel.h"

namespace android {

using namespace c2kyncomponent;
namespace profiler = c2kynprofiler;

// The pool handed to every hook: forwards each call once to the platform pool.
class C2KynComponent::BlockingBlockPool : public C2BlockPool {
public:
    // The base must not be null, as the forwarding calls use mBase unchecked.
    // resolveOutputBlockPool() tests for null before it wraps a pool.
    explicit BlockingBlockPool(std::shared_ptr<C2BlockPool> base) : mBase(std::move(base)) {}

    // start() and resolveOutputBlockPool() compare this with the configured pool id, so it has to
    // be the platform pool's id and not one of the wrapper's own.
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

// The loops already run when the constructor returns, but their handlers have no component yet:
// shared_from_this() needs an owning shared_ptr, and none exists during construction.
// setListener_vb() hands the component over later.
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
    // The name and the handler are set before start(), because the thread takes its name from the
    // looper and a handler must be registered before messages can reach it.
    looper->setName(name.c_str());
    looper->registerHandler(handler);
    looper->start(false, false, kLoopPriority);
    KLOGD(1, "%s thread stared.", name.c_str());
}

// The handlers hold only weak pointers, so running loops do not keep the component alive. The
// loops are stopped here, before the members they work on are destroyed.
C2KynComponent::~C2KynComponent() {
    KLOGD(2, "~C2KynComponent +");
    stopHandler();
    KLOGD(2, "~C2KynComponent -");
}

// Can be called more than once: the flag lets only the first call do the work. mStopLock is held
// throughout, so a second caller returns only after the loops are down.
void C2KynComponent::stopHandler() {
    KLOGD(2, "stopHandler +");
    std::lock_guard<std::mutex> guard(mStopLock);
    if (!mHandlersStopped.load()) {
        mHandlersStopped = true;
        // Reverse order of construction: the post-processing loops go first and the main loop
        // last.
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
    // Taken here and not in the constructor, since the component must already be owned by a
    // shared_ptr. The handlers are given it even if the listener itself is refused below.
    std::weak_ptr<C2KynComponent> self = shared_from_this();
    mHandler->setComponent(self);
    mPreProcessHandler->setComponent(self);
    mPostProcessHandler->setComponent(self);
    mAsyncHandler1->setComponent(self);
    mAsyncHandler2->setComponent(self);

    std::lock_guard<std::mutex> guard(mExecStateLock);
    // While RUNNING a listener can only be removed, and only by a caller that may block. With a
    // new listener the result is C2_BAD_STATE, with null and C2_DONT_BLOCK it is C2_BLOCKING, and
    // with null and C2_MAY_BLOCK the listener is cleared.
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

// Posts without waiting. The result of the post is ignored, so a message to a stopped loop is
// simply lost.
void C2KynComponent::postTo(uint32_t what, const sp<AHandler>& handler) {
    NewMessage(what, handler)->post();
}

// The first start, and one after reset(), sends kWhatInit and waits for the result of onInit(). A
// start after stop() only posts kWhatStart. mState becomes RUNNING at the end, so queue_nb() and
// drain_nb() refuse work until then.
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
            // The kept pool is dropped when the configuration now names another one. For example,
            // a kept pool with id 16 and a queried id of 17 clears it, and
            // resolveOutputBlockPool() fetches 17 on its next call.
            if (pool->getLocalId() != poolId) {
                setOutputBlockPool(nullptr);
                KLOGD(1, "Block pool was changed. poolId=%llu", (unsigned long long)poolId);
            }
        }
        // Copied so that the lock can be released before the wait below. Main-loop code that calls
        // executionState() or listener() takes the same mutex and would otherwise deadlock with
        // this thread.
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
        // The init reply and the error reply of a handler without a component both carry "err", so
        // a reply lacking it is a programming error and aborts.
        CHECK(reply->findInt32("err", &err));
    } else {
        // Entries that reached the main queue after stop emptied it are discarded like those
        // were; nothing new can be queued before the state is RUNNING again.
        clearMainQueue();
        // A restart is not awaited.
        postTo(kWhatStart, mHandler);
    }
    // On a failed init mState is still UNINITIALIZED, so the next start() sends kWhatInit again.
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
        // Changed before anything is waited for, so that queue_nb() and drain_nb() refuse new
        // entries while the loops wind down.
        mState = kStateStopped;
        // A call that passed its state check just before this still pushes its entry with the old
        // number. If it read session 3 and this makes it 4, the entry can be recognised as stale
        // after a restart.
        ++mSession;
    }
    waitForPreprocess();
    sp<AMessage> reply;
    status_t posted = NewMessage(kWhatStop, mHandler)->postAndAwaitResponse(&reply);
    profiler::Write(mProfiler, "stop");
    // Done before the reply is checked, so the queue is emptied even if the loop did not answer.
    clearMainQueue();
    if (posted != OK || reply == nullptr) {
        KLOGE("stop: the main loop did not answer (%d)", posted);
        return C2_CORRUPTED;
    }
    int32_t err = C2_OK;
    CHECK(reply->findInt32("err", &err));
    return static_cast<c2_status_t>(err);
}

// Unlike stop(), this is accepted in any state. Going back to UNINITIALIZED makes the next start()
// run onInit() again instead of taking the restart path.
c2_status_t C2KynComponent::reset() {
    KLOGD(1, "reset");
    {
        std::lock_guard<std::mutex> guard(mExecStateLock);
        mState = kStateUninitialized;
        ++mSession;
    }
    waitForPreprocess();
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
    {
        // The state stays as it is, but nothing queued before the release is carried on.
        std::lock_guard<std::mutex> guard(mExecStateLock);
        ++mSession;
    }
    waitForPreprocess();
    sp<AMessage> reply;
    // Waits so that onRelease() has run before the caller goes on. The outcome is not looked at:
    // the client gets C2_OK even if the loop could not answer.
    NewMessage(kWhatRelease, mHandler)->postAndAwaitResponse(&reply);
    return C2_OK;
}

// The interrupt comes first, or the wait could last as long as the whole running step. With no
// preprocessing under way the predicate already holds and the wait returns at once. The callers
// release mExecStateLock beforehand, so a loop that needs the state can go on.
void C2KynComponent::waitForPreprocess() {
    interruptPreprocess();
    std::unique_lock<std::mutex> lock(mPreprocessLock);
    mPreprocessIdle.wait(lock, [this] { return !mPreprocessing; });
}

// Swaps out only the entries and the pending works; mGeneration stays as it is. No listener call
// is made for what is discarded.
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
    // The listener is copied out under mExecStateLock and called without it, so the callback may
    // call back into the component. The locked self pointer keeps the component alive during the
    // call.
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

// Finds the pool id to use for output: the first configured one if there is any, else the
// platform's basic pool for the output buffer type. On a query error poolId is left untouched.
c2_status_t C2KynComponent::getOutputBlockPoolId(uint64_t& poolId) {
    C2StreamBufferTypeSetting::output bufferType(0u);
    std::vector<std::unique_ptr<C2Param>> heapParams;
    c2_status_t err = intf()->query_vb({&bufferType}, {C2PortBlockPoolsTuning::output::PARAM_TYPE},
                                       C2_DONT_BLOCK, &heapParams);
    // C2_BAD_INDEX means that some of the requested parameters are not supported. The others are
    // still filled in, so the defaults below can cover the gap.
    if (err != C2_OK && err != C2_BAD_INDEX) {
        KLOGE("%s: query err = %d", "getOutputBlockPoolId", err);
        return err;
    }
    // A parameter that could not be queried tests false, so an unknown buffer type falls back to
    // the linear pool.
    poolId = (bufferType && bufferType.value == C2BufferData::GRAPHIC) ? C2BlockPool::BASIC_GRAPHIC
                                                                       : C2BlockPool::BASIC_LINEAR;
    for (const std::unique_ptr<C2Param>& param : heapParams) {
        if (!param || param->coreIndex() != C2PortBlockPoolsTuning::CORE_INDEX) continue;
        const size_t bytes = param->size();
        // The part behind the header must hold at least one 64-bit id and no partial one: 8 or 16
        // bytes pass, 0 or 12 are skipped. This makes the read of values[0] stay inside the
        // parameter.
        if (bytes < sizeof(C2Param) + sizeof(uint64_t) || (bytes - sizeof(C2Param)) % 8 != 0) {
            continue;
        }
        const auto* tuning = static_cast<const C2PortBlockPoolsTuning::output*>(param.get());
        poolId = tuning->m.values[0];
        break;
    }
    return C2_OK;
}

// Returns a shared copy, so the pool stays valid for the caller even if start() drops the kept one
// meanwhile.
std::shared_ptr<C2BlockPool> C2KynComponent::outputBlockPool() {
    std::lock_guard<std::mutex> guard(mPoolLock);
    return mOutputBlockPool;
}

void C2KynComponent::setOutputBlockPool(std::shared_ptr<C2BlockPool> pool) {
    std::lock_guard<std::mutex> guard(mPoolLock);
    mOutputBlockPool = std::move(pool);
}

// Reuses the kept pool while its id matches the configured one; otherwise fetches, wraps and keeps
// a new one. On failure neither *pool nor the kept pool is changed.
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
    err = GetCodec2BlockPool(static_cast<C2BlockPool::local_id_t>(poolId), shared_from_this(),
                             &base);
    KLOGD(1, "Using output block pool with poolID %llu => got %llu - %d",
          (unsigned long long)poolId, (unsigned long long)(base ? base->getLocalId() : kNoPoolId),
          err);
    if (err != C2_OK) return err;
    // Success with a null pool is turned into an error, because the wrapper uses its base
    // unchecked.
    if (!base) return C2_CORRUPTED;
    auto wrapped = std::make_shared<BlockingBlockPool>(base);
    setOutputBlockPool(wrapped);
    *pool = wrapped;
    return C2_OK;
}

// A snapshot: the state can change as soon as the lock is released. Code that must act on the
// state atomically has to hold mExecStateLock itself, as start() and stop() do.
uint32_t C2KynComponent::executionState() {
    std::lock_guard<std::mutex> guard(mExecStateLock);
    return mState;
}

uint64_t C2KynComponent::currentSession() {
    std::lock_guard<std::mutex> guard(mExecStateLock);
    return mSession;
}

std::shared_ptr<C2Component::Listener> C2KynComponent::listener() {
    std::lock_guard<std::mutex> guard(mExecStateLock);
    return mListener;
}

// Moves the works out of the client's list, so the list is empty on return. A null list queues
// nothing and still yields C2_OK.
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
        // Read before anything is pushed. Only the change from empty to filled needs a process
        // message, because the main loop reposts its own for as long as processQueue() asks for
        // more.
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
            // These values must be read now, as the work is moved into the entry below and the
            // local pointer is null afterwards.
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
            // Read under the queue's mutex, which flush_sm() also holds while it flushes, so an
            // entry falls wholly before or wholly after a flush.
            entry.generation = mMainQueue.mGeneration;
            entry.session = session;
            mMainQueue.mQueue.push_back(std::move(entry));
            lastTimestamp = timestamp;
            any = true;
        }
        // Only the last non-null work counts, and a zero timestamp is not passed on: 0, 100, 200
        // sets 200, while 100, 200, 0 sets nothing.
        if (any && lastTimestamp != 0) setLatestInputTimestamp(lastTimestamp);
    }
    if (wasEmpty) postTo(kWhatProcess, mHandler);
    return C2_OK;
}

// Queues an entry that has a drain mode but no work. It sits behind the works accepted earlier, so
// the main loop reaches those first.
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
    // Without a list from the client the flushed works are collected locally and deleted on
    // return.
    std::list<std::unique_ptr<C2Work>>* flushed = flushedWork ? flushedWork : &local;

    // The pauses make sure each loop has finished the message it was handling.
    for (const sp<AHandler>& handler : {sp<AHandler>(mPreProcessHandler), sp<AHandler>(mHandler),
                                        sp<AHandler>(mPostProcessHandler)}) {
        sp<AMessage> reply;
        NewMessage(kWhatPause, handler)->postAndAwaitResponse(&reply);
    }
    {
        // All four mutexes are held together so that no work can slip from one queue to another
        // between the flushes. Other code that takes more than one of them must keep this order,
        // or the two can deadlock.
        std::lock_guard<std::mutex> pre(mPreQueue.mLock);
        std::lock_guard<std::mutex> main(mMainQueue.mLock);
        std::lock_guard<std::mutex> post(mPostQueue.mLock);
        std::lock_guard<std::mutex> async1(mAsyncQueue1.mLock);
        // Called with the four mutexes held, so an override must not call queue_nb(), drain_nb()
        // or anything else that locks these queues.
        onFlush_sm(mMainQueue.mGeneration);
        mPreQueue.flushEntry(flushed);
        mMainQueue.flushEntry(flushed);
        mPostQueue.flushEntry(flushed);
        mAsyncQueue1.flushEntry(flushed);
        for (const std::unique_ptr<C2Work>& work : *flushed) {
            // Runs before the component's own works are removed from the list, so these hooks see
            // those too.
            std::shared_ptr<const C2Info> info = preWorkDone(work);
            if (info) {
                KLOGD(2, "flushedWork return buffer: %u", (uint32_t)FrameIndexOf(*work));
                postWorkDone(info);
            }
        }
    }
    // The component's own synchronous works were never the client's.
    flushed->remove_if([](const std::unique_ptr<C2Work>& w) { return w && IsComponentWork(*w); });
    // A paused main loop ignores process messages, including one from a queue_nb() call made
    // during the flush. On resume each handler posts itself a new process message, so such entries
    // do not get stuck.
    postTo(kWhatResume, mPreProcessHandler);
    postTo(kWhatResume, mHandler);
    postTo(kWhatResume, mPostProcessHandler);
    return C2_OK;
}

}  // namespace android
