/*
 * Answers block requests from a queue of scripted steps and falls back to a default step when the
 * queue is empty. Each kind of fetch records its arguments and calls next(), which counts the
 * call, waits while the pool is held and picks the step; only a step of C2_OK with a block goes on
 * to a real basic pool. One mutex guards the script, counters and flags, and one condition
 * variable serves held fetches, tests that wait for them and the destructor.
 */
#include <codec2test/ScriptedBlockPool.h>

#include <C2PlatformSupport.h>

#include <chrono>

namespace kyn::c2test {

// The ids are only reported back by the getters; the blocks come from the two basic pools whatever
// the ids say.
ScriptedBlockPool::ScriptedBlockPool(local_id_t localId, C2Allocator::id_t allocatorId)
    : mLocalId(localId),
      mAllocatorId(allocatorId),
      mLinear(android::CreateBasicLinearBlockPool()),
      mGraphic(android::CreateBasicGraphicBlockPool()) {}

ScriptedBlockPool::~ScriptedBlockPool() {
    std::unique_lock<std::mutex> lock(mLock);
    mClosing = true;
    mCondition.notify_all();
    // Held fetches still use the mutex and the condition variable, so the members must outlive
    // their wait. The last one to leave brings the count to zero.
    mCondition.wait(lock, [this] { return mWaiting == 0; });
}

void ScriptedBlockPool::script(std::initializer_list<Step> steps) {
    std::lock_guard<std::mutex> lock(mLock);
    mScript.insert(mScript.end(), steps.begin(), steps.end());
}

void ScriptedBlockPool::script(c2_status_t status, int times) {
    std::lock_guard<std::mutex> lock(mLock);
    // A count of zero or less adds nothing. The block flag matters only when the status is C2_OK.
    for (int i = 0; i < times; ++i) mScript.push_back({status, true});
}

void ScriptedBlockPool::setDefault(Step then) {
    std::lock_guard<std::mutex> lock(mLock);
    mDefault = then;
}

void ScriptedBlockPool::hold() {
    std::lock_guard<std::mutex> lock(mLock);
    mHeld = true;
}

void ScriptedBlockPool::release() {
    std::lock_guard<std::mutex> lock(mLock);
    mHeld = false;
    mCondition.notify_all();
}

int ScriptedBlockPool::waiting() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mWaiting;
}

bool ScriptedBlockPool::waitForWaiting(int count, int64_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mLock);
    // Returns at once if enough fetches are already waiting. The count is checked under the lock,
    // so a fetch that arrives just before the call is not missed.
    return mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this, count] { return mWaiting >= count; });
}

int ScriptedBlockPool::linearFetches() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLinearFetches;
}

int ScriptedBlockPool::circularFetches() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCircularFetches;
}

int ScriptedBlockPool::graphicFetches() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mGraphicFetches;
}

int ScriptedBlockPool::fetches() const {
    std::lock_guard<std::mutex> lock(mLock);
    // Adds the counters directly, because the single getters would take the same mutex again.
    return mLinearFetches + mCircularFetches + mGraphicFetches;
}

ScriptedBlockPool::FetchArgs ScriptedBlockPool::lastFetch() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLastFetch;
}

// Counts and records before waiting, so a test can see a fetch that is still held.
ScriptedBlockPool::Step ScriptedBlockPool::next(int* counter, const FetchArgs& args) {
    std::unique_lock<std::mutex> lock(mLock);
    ++*counter;
    mLastFetch = args;
    if (mHeld && !mClosing) {
        ++mWaiting;
        // Wakes waitForWaiting(), whose count has just gone up.
        mCondition.notify_all();
        // Rechecked at each wake-up, so a fetch goes on waiting if hold() is called again before
        // it gets to run.
        mCondition.wait(lock, [this] { return !mHeld || mClosing; });
        --mWaiting;
        // Lets the destructor see that one waiter fewer is left.
        mCondition.notify_all();
        // The pool is going away: answer without touching it again.
        if (mClosing) return {C2_CANCELED, false};
    }
    // The step is chosen after the wait, so answers scripted during a hold apply to the held
    // fetches, in the order they wake up.
    if (mScript.empty()) return mDefault;
    Step step = mScript.front();
    mScript.pop_front();
    return step;
}

c2_status_t ScriptedBlockPool::fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                                std::shared_ptr<C2LinearBlock>* block) {
    FetchArgs args;
    args.capacity = capacity;
    args.usage = usage.expected;
    const Step step = next(&mLinearFetches, args);
    // A step of C2_OK without a block returns success and leaves |block| untouched, which lets a
    // test try a caller against that case.
    if (step.status != C2_OK || !step.withBlock) return step.status;
    return mLinear->fetchLinearBlock(capacity, usage, block);
}

c2_status_t ScriptedBlockPool::fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                                  std::shared_ptr<C2CircularBlock>* block) {
    FetchArgs args;
    args.capacity = capacity;
    args.usage = usage.expected;
    const Step step = next(&mCircularFetches, args);
    if (step.status != C2_OK || !step.withBlock) return step.status;
    // Circular blocks come from the linear basic pool as well; only the counter is separate.
    return mLinear->fetchCircularBlock(capacity, usage, block);
}

c2_status_t ScriptedBlockPool::fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                                 C2MemoryUsage usage,
                                                 std::shared_ptr<C2GraphicBlock>* block) {
    FetchArgs args;
    args.width = width;
    args.height = height;
    args.format = format;
    args.usage = usage.expected;
    const Step step = next(&mGraphicFetches, args);
    if (step.status != C2_OK || !step.withBlock) return step.status;
    // From here the basic pool decides the status, so a scripted C2_OK can still end in an error.
    return mGraphic->fetchGraphicBlock(width, height, format, usage, block);
}

c2_status_t ScriptedBlockPool::fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                                std::shared_ptr<C2LinearBlock>* block,
                                                C2Fence* fence) {
    // Going through the plain fetch means the call is counted once and uses up one step.
    c2_status_t err = fetchLinearBlock(capacity, usage, block);
    if (fence) *fence = C2Fence();
    return err;
}

c2_status_t ScriptedBlockPool::fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                                 C2MemoryUsage usage,
                                                 std::shared_ptr<C2GraphicBlock>* block,
                                                 C2Fence* fence) {
    c2_status_t err = fetchGraphicBlock(width, height, format, usage, block);
    // The caller's fence is reset to an empty one even when the fetch failed; passing none is
    // allowed.
    if (fence) *fence = C2Fence();
    return err;
}

}  // namespace kyn::c2test
