/*
 * Test doubles for exercising a Codec2 component without a real codec. FakeInterface answers the
 * parameter queries, RecordingListener keeps finished work and errors, and TestComponent logs its
 * callbacks and runs optional hooks in them. Each guards its records with its own mutex, since
 * callbacks and the test may run on different threads. The listener and component signal a
 * condition variable after recording, so a test can wait for an event with a timeout.
 */
#include "TestComponent.h"

namespace android {
namespace test {

// Fills stack parameters in place and allocates heap ones. An unsupported index does not end the
// query: it turns the result into C2_BAD_INDEX while the remaining parameters are still served.
c2_status_t FakeInterface::query_vb(const std::vector<C2Param*>& stackParams,
                                    const std::vector<C2Param::Index>& heapParamIndices,
                                    c2_blocking_t,
                                    std::vector<std::unique_ptr<C2Param>>* const heapParams) const {
    std::lock_guard<std::mutex> guard(mLock);
    // Counted before the error check, so failed queries are included in queries().
    ++mQueries;
    // An injected error returns before any parameter is touched and stays in force until it is set
    // back to C2_OK.
    if (mQueryError != C2_OK) return mQueryError;
    c2_status_t result = C2_OK;
    for (C2Param* param : stackParams) {
        if (param->index() == C2StreamBufferTypeSetting::output::PARAM_TYPE) {
            auto* type = static_cast<C2StreamBufferTypeSetting::output*>(param);
            type->value = mGraphic ? C2BufferData::GRAPHIC : C2BufferData::LINEAR;
        } else {
            // Invalidating the parameter lets the caller tell which of several failed, as the
            // return value covers the whole query.
            param->invalidate();
            result = C2_BAD_INDEX;
        }
    }
    for (C2Param::Index index : heapParamIndices) {
        // An empty pool list is reported as an unsupported index, so setPoolIds decides whether
        // this query succeeds.
        if (index.coreIndex() == C2PortBlockPoolsTuning::CORE_INDEX && !mPoolIds.empty()) {
            auto tuning = C2PortBlockPoolsTuning::output::AllocUnique(mPoolIds);
            heapParams->push_back(std::move(tuning));
        } else {
            result = C2_BAD_INDEX;
        }
    }
    return result;
}

c2_status_t FakeInterface::config_vb(const std::vector<C2Param*>& params, c2_blocking_t,
                                     std::vector<std::unique_ptr<C2SettingResult>>* const) {
    std::lock_guard<std::mutex> guard(mLock);
    // Only the index is kept, in call order and with duplicates; values are not applied, so a
    // later query does not reflect them.
    for (C2Param* param : params) mConfigured.push_back(param->index());
    return C2_OK;
}

void FakeInterface::setGraphic(bool graphic) {
    std::lock_guard<std::mutex> guard(mLock);
    mGraphic = graphic;
}

void FakeInterface::setPoolIds(std::vector<uint64_t> ids) {
    std::lock_guard<std::mutex> guard(mLock);
    mPoolIds = std::move(ids);
}

void FakeInterface::setQueryError(c2_status_t err) {
    std::lock_guard<std::mutex> guard(mLock);
    mQueryError = err;
}

std::vector<uint32_t> FakeInterface::configuredIndices() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mConfigured;
}

int FakeInterface::queries() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mQueries;
}

// ---------------------------------------------------------------------------------------------

void RecordingListener::onWorkDone_nb(std::weak_ptr<C2Component>,
                                      std::list<std::unique_ptr<C2Work>> workItems) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Ownership of the work moves to the listener, and it stays there until takeWorks.
        for (auto& work : workItems) mWorks.push_back(std::move(work));
    }
    mCond.notify_all();
    // Called with the lock released, so the hook may itself use takeWorks or workCount; std::mutex
    // is not recursive and would otherwise deadlock.
    if (onDelivered) onDelivered();
}

void RecordingListener::onError_nb(std::weak_ptr<C2Component>, uint32_t errorCode) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mErrors.push_back(errorCode);
    }
    mCond.notify_all();
}

// Counts the works held at present, not those ever delivered: after takeWorks the count starts
// again from zero. Returns at once if enough are already there, and false if the timeout passes
// first.
bool RecordingListener::waitForWorks(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, timeout, [&] { return mWorks.size() >= count; });
}

// Errors are not removed when read, so this count is the total since the listener was created.
bool RecordingListener::waitForErrors(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, timeout, [&] { return mErrors.size() >= count; });
}

std::vector<std::unique_ptr<C2Work>> RecordingListener::takeWorks() {
    std::lock_guard<std::mutex> guard(mLock);
    // Moving out leaves the member empty, so each work is handed out once.
    return std::move(mWorks);
}

std::vector<uint32_t> RecordingListener::errors() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mErrors;
}

size_t RecordingListener::workCount() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mWorks.size();
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<C2Work> MakeWork(uint64_t frameIndex, uint64_t timestamp, uint32_t flags) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->input.ordinal.timestamp = timestamp;
    work->input.flags = static_cast<C2FrameData::flags_t>(flags);
    // One worklet is added because MarkProcessed writes the output ordinal into the first one.
    work->worklets.emplace_back(new C2Worklet);
    return work;
}

// Stands in for a finished codec step: the work counts as processed and its output takes the frame
// index and timestamp of the input. Without a worklet there is no output to fill, and only the
// counter is set.
void MarkProcessed(const std::unique_ptr<C2Work>& work) {
    work->workletsProcessed = 1;
    if (!work->worklets.empty()) {
        work->worklets.front()->output.ordinal = work->input.ordinal;
    }
}

// Keeps two views under one lock: the list holds each call in order, repeats included, while the
// map holds the thread of the latest call with that text. Recording "onFlush_sm" twice gives two
// list entries and one map entry.
void TestComponent::record(const std::string& call) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(call);
        mThreads[call] = std::this_thread::get_id();
    }
    mCond.notify_all();
}

std::vector<std::string> TestComponent::calls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCalls;
}

std::thread::id TestComponent::threadOf(const std::string& call) const {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mThreads.find(call);
    // A default id stands for a call that has not been recorded; it compares unequal to the id of
    // any running thread.
    return it == mThreads.end() ? std::thread::id() : it->second;
}

std::vector<uint64_t> TestComponent::flushGenerations() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFlushGenerations;
}

std::vector<uint64_t> TestComponent::latestTimestamps() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mTimestamps;
}

int TestComponent::postWorkDoneCount() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mPostWorkDone;
}

// Waits for the exact recorded text, such as "process:3" for frame 3. A call recorded earlier
// satisfies it immediately, so it cannot be used to wait for a repeat.
bool TestComponent::waitForCall(const std::string& call, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, timeout, [&] { return mThreads.count(call) != 0; });
}

void TestComponent::setLatestInputTimestamp(uint64_t timestamp) {
    std::lock_guard<std::mutex> guard(mLock);
    // Stored without record(), so this call neither shows up in calls() nor wakes waitForCall.
    mTimestamps.push_back(timestamp);
}

c2_status_t TestComponent::onInit(const Mutexed<ComponentData>::Locked& data) {
    record("onInit");
    // The component data is already locked by the caller, so the workflow is set through the
    // accessor passed in. If no workflow was chosen, the existing setting stays.
    if (workflow) data->setWorkflow(*workflow);
    return initResult;
}

void TestComponent::onFlush_sm(uint64_t generation) {
    // record() takes and releases the same mutex, so it has to run before the guard below; calling
    // it under the guard would deadlock.
    record("onFlush_sm");
    std::lock_guard<std::mutex> guard(mLock);
    mFlushGenerations.push_back(generation);
}

std::shared_ptr<const C2Info> TestComponent::preWorkDone(const std::unique_ptr<C2Work>& work) {
    // Copied before the call is recorded, for the reason given in process(). Without a hook no
    // info is returned.
    auto hook = preWorkDoneHook;
    record("preWorkDone:" + std::to_string(work->input.ordinal.frameIndex.peeku()));
    return hook ? hook(work) : nullptr;
}

void TestComponent::postWorkDone(const std::shared_ptr<const C2Info>&) {
    std::lock_guard<std::mutex> guard(mLock);
    ++mPostWorkDone;
}

void TestComponent::process(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& pool) {
    // Each hook is read before its call is recorded: a test that changes a hook once it has
    // seen the record does not race with the call it saw.
    Hook hook = processHook;
    record("process:" + std::to_string(work->input.ordinal.frameIndex.peeku()));
    if (hook) {
        // A hook replaces the default completely, so it must mark the work itself if the work is
        // to count as processed. It runs without the lock and may query this object.
        hook(work, pool);
    } else {
        MarkProcessed(work);
    }
}

void TestComponent::preprocess(const std::unique_ptr<C2Work>& work,
                               const std::shared_ptr<C2BlockPool>& pool) {
    Hook hook = preprocessHook;
    record("preprocess:" + std::to_string(work->input.ordinal.frameIndex.peeku()));
    // There is no fallback here: without a hook the work passes on unmarked, and marking is left
    // to the later steps.
    if (hook) hook(work, pool);
}

void TestComponent::postprocess(const std::unique_ptr<C2Work>& work,
                                const std::shared_ptr<C2BlockPool>& pool) {
    Hook hook = postprocessHook;
    record("postprocess:" + std::to_string(work->input.ordinal.frameIndex.peeku()));
    if (hook) {
        hook(work, pool);
    } else {
        // As in process(), the work is marked only when no hook took over.
        MarkProcessed(work);
    }
}

void TestComponent::postprocessAsyncS1(const std::unique_ptr<C2Work>& work,
                                       const std::shared_ptr<C2BlockPool>& pool) {
    Hook hook = asyncS1Hook;
    record("asyncS1:" + std::to_string(work->input.ordinal.frameIndex.peeku()));
    // The first asynchronous stage does not mark the work; postprocessAsyncS2 does so, and
    // unconditionally, since it has no hook.
    if (hook) hook(work, pool);
}

void TestComponent::postprocessAsyncS2(const std::unique_ptr<C2Work>& work,
                                       const std::shared_ptr<C2BlockPool>&) {
    record("asyncS2:" + std::to_string(work->input.ordinal.frameIndex.peeku()));
    MarkProcessed(work);
}

c2_status_t TestComponent::drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>&) {
    auto hook = drainHook;
    // The mode becomes part of the text, so drain mode 1 is recorded as "drain:1" and different
    // modes can be awaited separately.
    record("drain:" + std::to_string(drainMode));
    return hook ? hook(drainMode) : C2_OK;
}

}  // namespace test
}  // namespace android
