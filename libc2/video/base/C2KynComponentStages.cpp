// Moves works through the component's stages as queue entries, each holding the last finished
// state, a generation and a session. A stage loop takes the front entry of its queue, asks the
// workflow table what follows its state, and runs its hook or passes the entry to dispatchWork,
// which puts it on the next queue or hands the work to the listener. A work its hook leaves
// unprocessed is parked under its frame index until doFinish fills it and dispatches it again.
// Each queue has its own lock, and a message is posted when a queue stops being empty, so a loop
// must report what is left. A changed session discards an entry silently, while a changed
// generation returns its work as C2_NOT_FOUND.
#define LOG_TAG "C2KynComponent"

// The component base's stages: the workflow table, the process stage and the other stage steps,
// routing and delivery, and the finishing of works.

#include <inttypes.h>

#include "C2KynComponentInternal.h"
#include "C2KynLogLevel.h"

namespace android {

using namespace c2kyncomponent;
namespace profiler = c2kynprofiler;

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

// Turns the step list into a chain of transitions from UNPROCESSED to COMPLETED. For example,
// {"preprocess", "process"} gives UNPROCESSED->PREPROCESSED, PREPROCESSED->PROCESSED and
// PROCESSED->COMPLETED. An empty list leaves the table empty, and nextWorkState then answers
// UNDEFINED for whatever state it is asked about.
void C2KynComponent::ComponentData::setWorkflow(const std::vector<std::string>& steps) {
    mWorkflow = steps;
    mTransitions.clear();
    auto stateOf = [](const std::string& word) {
        if (word == "preprocess") return PREPROCESSED;
        if (word == "process") return PROCESSED;
        if (word == "postprocess") return POSTPROCESSED;
        if (word == "asyncpostprocess") return ASYNCPOSTPROCESSED;
        // An unknown word is not refused here. It becomes a transition to UNDEFINED, and a work
        // that reaches it ends in the error branch of dispatchWork.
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
    // This loop is for the log alone. It prints in enum order, which may differ from the order of
    // the steps.
    for (uint32_t s = UNPROCESSED; s <= UNDEFINED; ++s) {
        auto it = mTransitions.find(s);
        if (it == mTransitions.end()) continue;
        KLOGD_ANY("setWorkflow: %s->%s\n", enumName(static_cast<WorkState>(s)).c_str(),
                  enumName(it->second).c_str());
    }
}

// Looks up the stage that follows a finished one. Both failures answer UNDEFINED, for which
// dispatchWork has no queue, so a broken table shows up as works returned with C2_CORRUPTED.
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

// Hands back the queued works first, then the parked ones. It takes no lock itself, while the
// stages touch these containers under mLock, so the caller has to hold it.
void C2KynComponent::WorkQueue::flushEntry(std::list<std::unique_ptr<C2Work>>* flushed) {
    // Works that a stage has already taken out are in neither container. They keep the old number,
    // and for the main queue dispatchWork notices the difference and returns them as C2_NOT_FOUND.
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

// Unlike flushEntry, this destroys the works without giving them back and leaves the generation as
// it was.
void C2KynComponent::WorkQueue::clear() {
    mQueue.clear();
    mPending.clear();
}

// ---------------------------------------------------------------------------------------------
// Process stage

bool C2KynComponent::discardIfStale(std::unique_ptr<WorkQueue::Entry>& entry) {
    // On a mismatch the entry is destroyed and the client hears nothing of it. After a true result
    // the caller's pointer is null and must not be used.
    if (entry->session == currentSession()) return false;
    KLOGW("discard work #%" PRIu64 " queued before the last stop or reset",
          entry->work ? FrameIndexOf(*entry->work) : 0);
    entry.reset();
    return true;
}

// The lock is held for this one lookup, so callers can ask while holding no lock of their own.
C2KynComponent::WorkState C2KynComponent::nextWorkState(uint32_t state) {
    Mutexed<ComponentData>::Locked data(mComponentData);
    return data->nextWorkState(state);
}

// Handles one entry of the main queue. The result says whether entries are left, so that the
// caller knows to run it again.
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
    // This also catches entries that have been through the stage: a finished work is pushed back
    // below with state PROCESSED, comes round again and leaves for its next stage here.
    if (nextWorkState(entry->state) != PROCESSED) {
        dispatchWork(std::move(entry));
        return more;
    }

    std::shared_ptr<C2BlockPool> pool;
    c2_status_t err = resolveOutputBlockPool(&pool);
    if (err != C2_OK) {
        onError(err);
        // For a drain request there is no work, and dropWork ignores null, so the error report
        // above is all that remains of it.
        dropWork(std::move(entry->work), err);
        return more;
    }
    // An entry without a work is a drain request. Having waited in the queue, it drains after the
    // works queued ahead of it were handed to process(), and it ends here without going on to
    // later stages.
    if (!entry->work) {
        KLOGD(1, "processing drain");
        err = drain(entry->drainMode, pool);
        if (err != C2_OK) onError(err);
        return more;
    }

    std::unique_ptr<C2Work>& work = entry->work;
    // These are borrowed pointers. The work still owns the parameters, so the list must not
    // outlive it.
    std::vector<C2Param*> updates;
    for (const std::unique_ptr<C2Param>& param : work->input.configUpdate) {
        if (param) updates.push_back(param.get());
    }
    if (!updates.empty()) {
        // A refused setting is logged and does not stop the frame, which is processed with
        // whatever the interface accepted.
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        c2_status_t applied = intf()->config_vb(updates, C2_MAY_BLOCK, &failures);
        KLOGD(2, "applied %zu configUpdates => %s (%d)", updates.size(), asString(applied, "??"),
              applied);
    }
    // Copied now because `work` refers into the entry, which parkLocked takes over below. The
    // later log lines must not reach through it.
    const uint64_t frameIndex = FrameIndexOf(*work);
    KLOGD(2, "start processing frame #%" PRIu64 ", gen %" PRIu64, frameIndex, entry->generation);
    // With the list emptied, process() sees a work without input instead of having to cope with a
    // null first buffer.
    if (!work->input.buffers.empty() && !work->input.buffers.front()) {
        KLOGW("Encountered null input buffer. Clearing the input buffer");
        work->input.buffers.clear();
    }

    // Works to be returned with an error are collected here and dropped after the lock is
    // released, because dropWork calls the listener, which must not run under the queue's lock.
    std::unique_ptr<C2Work> displaced;
    std::unique_ptr<C2Work> workless;
    {
        // The lock covers both process() and the parking. A doFinish for this frame on another
        // thread needs the same lock, so it cannot look into mPending before the work is there. In
        // turn, process() must not call anything that takes this lock; finish() is fine, as it
        // just posts a message.
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        process(work, pool);
        if (!IsProcessed(*work)) {
            KLOGD(2, "queue pending work #%" PRIu64, frameIndex);
            displaced = parkLocked(mMainQueue, std::move(entry));
        } else if (!work->worklets.empty()) {
            KLOGD(2, "work processed #%" PRIu64, frameIndex);
            entry->state = PROCESSED;
            // dispatchWork cannot be called here, as it may take the lock that is held. The entry
            // goes to the back of the queue instead, and since no message is posted for it, true
            // must be returned for it to be picked up.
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

// The caller must hold the queue's lock. A work already parked under the same frame index is
// returned rather than destroyed, so that the caller can send it back once the lock is released.
std::unique_ptr<C2Work> C2KynComponent::parkLocked(WorkQueue& queue,
                                                   std::unique_ptr<WorkQueue::Entry> entry) {
    const uint64_t frameIndex = FrameIndexOf(*entry->work);
    std::unique_ptr<C2Work> displaced;
    auto it = queue.mPending.find(frameIndex);
    if (it != queue.mPending.end()) {
        displaced = std::move(it->second.work);
        // The old element has to go first: emplace does nothing when the key exists, and the new
        // work would be lost.
        queue.mPending.erase(it);
    }
    // Generation and session are kept with the work, so that doFinish can restore them and
    // dispatchWork can still tell whether a flush or stop came in between.
    queue.mPending.emplace(frameIndex, WorkQueue::PendingEntry{std::move(entry->work),
                                                               entry->generation, entry->session});
    return displaced;
}

// ---------------------------------------------------------------------------------------------
// Stage loops

std::unique_ptr<C2KynComponent::WorkQueue::Entry> C2KynComponent::takeFront(WorkQueue& queue,
                                                                            const char* stage,
                                                                            bool* more) {
    // The entry is moved out under the lock and then belongs to the stage alone, which lets hooks
    // run unlocked. `more` is written just when an entry was found; on an empty queue it keeps the
    // caller's value.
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
    {
        // The session is checked with the hook marked running: a stop, reset or release either
        // waits for this hook or finds the work stale.
        std::lock_guard<std::mutex> guard(mPreprocessLock);
        if (discardIfStale(entry)) return more;
        // The lock is not held during the hook, which may take long. This flag stands in for it
        // until the hook has returned.
        mPreprocessing = true;
    }
    // A drain request passes the stage without the hook, in its place among the works.
    if (entry->work) {
        preprocess(entry->work, outputBlockPool());
        KLOGD(2, "preprocessed frame #%" PRIu64, FrameIndexOf(*entry->work));
    }
    {
        // The flag is cleared under the lock, so a waiter that tests it under the same lock cannot
        // miss the notification that follows.
        std::lock_guard<std::mutex> guard(mPreprocessLock);
        mPreprocessing = false;
    }
    mPreprocessIdle.notify_all();
    entry->state = PREPROCESSED;
    // A stop may have come while the hook ran. dispatchWork compares the session again, so such a
    // work still goes no further.
    dispatchWork(std::move(entry));
    return more;
}

bool C2KynComponent::processPostQueue() {
    return processParkingStage(mPostQueue, POSTPROCESSED, "processPostQueue", false);
}

bool C2KynComponent::processPostQueueAsyncS2() {
    return processParkingStage(mAsyncQueue2, ASYNCPOSTPROCESSED, "processPostQueueAsyncS2", true);
}

// Shared by the two stages whose hook may hold on to a work. An entry that is not due here is
// passed on, a processed work is dispatched, and an unprocessed one is parked in `queue`.
bool C2KynComponent::processParkingStage(WorkQueue& queue, WorkState stageState, const char* name,
                                         bool async) {
    bool more = false;
    std::unique_ptr<WorkQueue::Entry> entry = takeFront(queue, name, &more);
    if (!entry) return false;
    if (discardIfStale(entry)) return more;
    // An entry carries the stage it has finished, not the one it is in. With the steps "process"
    // and "postprocess", a work arrives here as PROCESSED and its next state is POSTPROCESSED.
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
        // It must be parked in the queue of this stage, since doFinish picks the queue to search
        // from the state it is given.
        displaced = parkLocked(queue, std::move(entry));
    }
    if (displaced) {
        KLOGE("unexpected post pending work #%" PRIu64, FrameIndexOf(*displaced));
        dropWork(std::move(displaced), C2_CORRUPTED);
    }
    return more;
}

// First half of the asynchronous post stage. It leaves the entry's state unchanged, so the second
// half finds ASYNCPOSTPROCESSED still due and runs its own hook on it.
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
    // One message is enough for a queue that was empty. Entries added behind it depend on
    // processPostQueueAsyncS2 reporting that more is left.
    if (wasEmpty) postTo(kWhatProcessAsyncS2, mAsyncHandler2);
    return more;
}

// ---------------------------------------------------------------------------------------------
// Routing and delivery

void C2KynComponent::dispatchWork(std::unique_ptr<WorkQueue::Entry> entry) {
    // The route follows from the state after the entry's own. `queue` stays null for COMPLETED,
    // which goes on to delivery, and for UNDEFINED, which is an error.
    const WorkState next = nextWorkState(entry->state);
    const uint64_t frameIndex = entry->work ? FrameIndexOf(*entry->work) : 0;
    KLOGD(2, "next state: %s #%u", enumName(next).c_str(), (uint32_t)frameIndex);

    WorkQueue* queue = nullptr;
    sp<AHandler> handler;
    switch (next) {
        case PREPROCESSED:
            queue = &mPreQueue;
            handler = mPreProcessHandler;
            break;
        case PROCESSED:
            queue = &mMainQueue;
            handler = mHandler;
            break;
        case POSTPROCESSED:
            queue = &mPostQueue;
            handler = mPostProcessHandler;
            break;
        case ASYNCPOSTPROCESSED:
            queue = &mAsyncQueue1;
            handler = mAsyncHandler1;
            break;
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
        // Posted for the entry that ends an empty queue. Those behind it are reached through the
        // bool that the stage methods return.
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
    // A work that the component made for itself has no client waiting for it, so it is destroyed
    // here without a callback.
    if (IsComponentWork(*work)) return;
    uint64_t generation;
    {
        // The number is copied and the lock released before delivery, so the listener is not
        // called with the queue locked.
        std::lock_guard<std::mutex> guard(mMainQueue.mLock);
        generation = mMainQueue.mGeneration;
    }
    // Example: a work queued under generation 4 is inside a hook when a flush raises the main
    // queue to 5. It was not among the flushed works, so it is returned here as C2_NOT_FOUND,
    // whatever its output holds.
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
    // Read before deliver, which takes the work away; the trace below needs the values afterwards.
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
        profiler::Write<2>(
                mProfiler, "onWorkDone_nb",
                {{{"frameIndex", (uint32_t)frameIndex}, {"frameTime", (uint32_t)outTimestamp}}});
    }
}

void C2KynComponent::deliver(std::unique_ptr<C2Work> work, bool withHooks) {
    // The local reference keeps the listener alive during the call even if it is replaced
    // meanwhile. With no listener the work is destroyed on return, but the hooks still run.
    std::shared_ptr<Listener> l = listener();
    std::shared_ptr<const C2Info> info;
    // This hook must come first because it needs the work, which the listener then owns. What it
    // returns is all that postWorkDone gets to see, and null skips that hook.
    if (withHooks) info = preWorkDone(work);
    if (l) {
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        l->onWorkDone_nb(weak_from_this(), std::move(works));
    }
    if (withHooks && info) postWorkDone(info);
}

// Returns a work with an error and without the delivery hooks. Null and the component's own works
// are accepted and just destroyed, so callers need not check.
void C2KynComponent::dropWork(std::unique_ptr<C2Work> work, c2_status_t result) {
    if (!work || IsComponentWork(*work)) return;
    work->result = result;
    deliver(std::move(work), false);
}

// ---------------------------------------------------------------------------------------------
// Finishing works

void C2KynComponent::finish(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished,
                            std::shared_ptr<C2Buffer> keep, bool dummy) {
    // Nothing is filled in here. The callbacks travel with the message and run later on the
    // handler's thread, so what they capture must stay valid until then.
    sp<ProcessDoneData> data = new ProcessDoneData;
    data->frameIndex = frameIndex;
    data->fillWork = std::move(fillWork);
    data->onFinished = std::move(onFinished);
    data->dummy = dummy;
    // This reference keeps the buffer alive at least as long as the message's data, even if the
    // caller lets go of it.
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
    // The message code is the same as in finish(), but the handler and the key differ. The
    // receiver must read the object under the same key.
    msg->setObject("postprocess-done", data);
    msg->post();
}

void C2KynComponent::sendSyncWork(uint64_t frameIndex, FillWork fillWork, OnFinished onFinished,
                                  bool dummy) {
    (void)onFinished;
    (void)dummy;
    // Unlike finish(), this names no parked work: doSyncWork creates a new one with this frame
    // index.
    sp<ProcessDoneData> data = new ProcessDoneData;
    data->frameIndex = frameIndex;
    data->fillWork = std::move(fillWork);
    sp<AMessage> msg = new AMessage(kWhatSyncWork, mHandler);
    msg->setObject("process-syncwork", data);
    msg->post();
    KLOGD(2, "kWhatSyncWork sent");
}

// Completes a parked work, or a new one if `dummy` is set, and sends it on as having finished the
// stage `state`. It must be given the state of the stage where the work was parked.
void C2KynComponent::doFinish(WorkState state, uint64_t frameIndex, const FillWork& fillWork,
                              const OnFinished& onFinished, bool dummy) {
    const bool post = state == POSTPROCESSED || state == ASYNCPOSTPROCESSED;
    const char* name = post ? "doPostFinish" : "doFinish";
    if (state != PROCESSED && !post) {
        KLOGE("%s: unexpected next state", name);
        return;
    }
    WorkQueue& queue = state == POSTPROCESSED        ? mPostQueue
                       : state == ASYNCPOSTPROCESSED ? mAsyncQueue2
                                                     : mMainQueue;
    // Declared ahead of the lock guards, so that on an early return it is destroyed after they
    // have unlocked.
    std::unique_ptr<C2Work> work;
    uint64_t generation;
    // This value serves a dummy work. A parked one gets back the session it was queued in, so that
    // a stop since then still makes it stale.
    uint64_t session = currentSession();
    if (dummy) {
        work = std::make_unique<C2Work>();
        // The fill function gets a worklet to write its output to.
        work->worklets.emplace_back(new C2Worklet);
        std::lock_guard<std::mutex> guard(queue.mLock);
        generation = queue.mGeneration;
    } else {
        std::lock_guard<std::mutex> guard(queue.mLock);
        auto it = queue.mPending.find(frameIndex);
        if (it == queue.mPending.end()) {
            KLOGE("%s: unknown frame index: %" PRIu64, name, frameIndex);
            // A flush or clear may have removed the work already. The fill function is then not
            // run. This callback runs with the queue's lock held, so it must not call back into
            // the queue.
            if (onFinished) onFinished(C2_NOT_FOUND, frameIndex);
            return;
        }
        work = std::move(it->second.work);
        generation = it->second.generation;
        session = it->second.session;
        // Once out of the map, the work belongs to this call and can be filled without the lock. A
        // flush will not find it, but the saved generation gives it away later.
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
    // The fill function may have added just a part. The work is then parked again under its old
    // generation and session, and the next finish for the same frame index carries on with it.
    if (!IsProcessed(*work)) {
        std::unique_ptr<C2Work> lost;
        {
            std::lock_guard<std::mutex> guard(queue.mLock);
            // A work that took the key in the meantime stays; this one goes back with an error.
            if (queue.mPending.count(frameIndex) != 0) {
                lost = std::move(work);
            } else {
                queue.mPending.emplace(
                        frameIndex, WorkQueue::PendingEntry{std::move(work), generation, session});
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
    // Records the stage as done, so that dispatchWork goes on to the one after it.
    entry->state = state;
    entry->session = session;
    dispatchWork(std::move(entry));
}

// Makes a work of the component's own and enters it as if preprocessing were done. The workflow
// therefore needs a transition from PREPROCESSED to "process" for it to reach the process stage.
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
        // It takes the generation of the moment, so a flush that comes later makes this work an
        // old one like its neighbours in the queue.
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
