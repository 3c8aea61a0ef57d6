// Keeps a bounded stock of linear blocks that a background thread fetches from a C2BlockPool ahead
// of demand. A fetched block enters mBlocks, moves to mBlocksCodec when a client takes it, and
// leaves the manager when the client releases its id, which makes room for a new fetch. Clients
// either wait a limited time for a block or leave a one-shot callback. Nothing is stocked until
// setBuffersParams has set the configured bit, and cancelAllBuffers clears that bit again. Where
// locks nest, the order is mFetchLock, mBufferLock, then mCallbackLock or mParamLock.
#define LOG_TAG "C2KynBufferManager"

#include "C2KynBufferManager.h"

#include <algorithm>

#include <stdlib.h>

#include <cutils/properties.h>
#include <cutils/trace.h>
#include <log/log.h>

#include "C2KynLog.h"
#include "C2KynLogLevel.h"

namespace android {
namespace {

constexpr uint64_t kTraceTagVideo = 0x200;
constexpr uint64_t kInitialUsage = 5;
constexpr int kBadValueLimit = 10;

uint32_t PropertyMs(const char* key, const char* defaultValue) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, defaultValue);
    // atoi yields 0 for text that is not a number, which callers here read as off, no wait or no
    // override.
    return static_cast<uint32_t>(atoi(value));
}

using c2kynprofiler::Item;

}  // namespace

namespace c2kynbuffermanager {
int EnableMoreLog(const char* defaultValue) {
    return c2kynlog::ReadLogLevel("vendor.kyn.c2.enable.bm.log", defaultValue);
}
}  // namespace c2kynbuffermanager

// ---------------------------------------------------------------------------------------------

void binary_semaphore::release() {
    // The signal is a flag, not a count: several releases before an acquire wake it only once, so
    // waiters must recheck their condition afterwards.
    std::lock_guard<std::mutex> guard(mLock);
    mSignalled = true;
    if (mWaiting) mCond.notify_one();
}

void binary_semaphore::acquire() {
    std::unique_lock<std::mutex> lock(mLock);
    // A release that came before this call is consumed without sleeping, so a wake-up sent early
    // is not lost.
    if (!mSignalled) {
        mWaiting = true;
        mCond.wait(lock);
    }
    mSignalled = false;
    mWaiting = false;
}

bool binary_semaphore::try_acquire_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    if (mSignalled) {
        mSignalled = false;
        mWaiting = false;
        return true;
    }
    // With no time to wait this is a plain poll of the flag.
    if (timeout.count() <= 0) {
        mWaiting = false;
        return false;
    }
    mWaiting = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool woken = mCond.wait_until(lock, deadline) == std::cv_status::no_timeout;
    mWaiting = false;
    if (woken) mSignalled = false;
    return woken;
}

InternalBlock::InternalBlock(std::shared_ptr<C2LinearBlock> block, int id, int logLevel)
    : mId(id), mBlock(std::move(block)), mLogLevel(logLevel) {}

InternalBlock::~InternalBlock() { KLOGD(2, "Removing internal block id %d", mId); }

// ---------------------------------------------------------------------------------------------

C2KynBufferManager::C2KynBufferManager(std::shared_ptr<C2BlockPool> pool)
    : mSystrace(PropertyMs("vendor.kyn.c2.bm.systrace", "0") != 0),
      mLogLevel(c2kynbuffermanager::EnableMoreLog("1")),
      mFetchBarrier(PropertyMs("vendor.kyn.c2.bm.fetch.barrier", "0")),
      mSlowFetchBarrier(PropertyMs("vendor.kyn.c2.bm.slow.fetch.barrier", "10")),
      mFetchTimeout(PropertyMs("vendor.kyn.c2.bm.fetch.timeout", "100")),
      mThreadTimeout(PropertyMs("vendor.kyn.c2.bm.thread.timeout", "5000")),
      mUsage(kInitialUsage),
      mPool(std::move(pool)),
      mLastRequest(std::chrono::system_clock::now()) {
    KLOGD(1, "C2KynBufferManager, allocId:%d", mPool ? (int)mPool->getAllocatorId() : -1);
    // Started in the body, once the members are initialised, because the loop reads the timeouts,
    // the pool and the locks straight away.
    mFetchThread = std::thread([this] { fetchThreadLoop(); });
    pthread_setname_np(mFetchThread.native_handle(), "BMFetchThread");
}

C2KynBufferManager::~C2KynBufferManager() {
    // Drops the blocks first, then joins the thread, which uses this object's members until it
    // ends.
    cancelAllBuffers();
    stopFetchThread();
    KLOGD(1, "~C2KynBufferManager");
}

bool C2KynBufferManager::isConfigured() {
    std::shared_lock<std::shared_mutex> guard(mParamLock);
    return (mFlags & 1) != 0;
}

bool C2KynBufferManager::isReady() { return isConfigured(); }

int C2KynBufferManager::blockCount() {
    std::shared_lock<std::shared_mutex> guard(mParamLock);
    return mBlockCount;
}

std::shared_ptr<c2kynprofiler::Profiler> C2KynBufferManager::profiler() {
    // Hands out a shared copy, so the profiler stays alive for a write that runs after the lock is
    // released, even if setProfiler replaces it meanwhile.
    std::lock_guard<std::mutex> guard(mProfilerLock);
    return mProfiler;
}

void C2KynBufferManager::setProfiler(std::shared_ptr<c2kynprofiler::Profiler>& profiler) {
    std::lock_guard<std::mutex> guard(mProfilerLock);
    mProfiler = profiler;
}

void C2KynBufferManager::recordCounts(const char* event, size_t codec, size_t component) {
    c2kynprofiler::Write<2>(profiler(), event,
                            {{{"codec", (uint32_t)codec}, {"component", (uint32_t)component}}});
}

c2_status_t C2KynBufferManager::setBuffersParams(uint32_t size, int count, C2MemoryUsage usage) {
    {
        std::shared_lock<std::shared_mutex> guard(mParamLock);
        KLOGD(2, "%s: old params: (%d, %lu ,  %d)", __func__, mBlockCount,
              (unsigned long)mUsage.expected, (int)mBlockSize);
    }
    KLOGD(2, "%s: new params: (%d, %lu ,  %d)", __func__, count, (unsigned long)usage.expected,
          (int)size);
    if (size == 0 || count <= 0) {
        KLOGE("%s: Invalid params: (%d, %lu ,  %d)", __func__, count, (unsigned long)usage.expected,
              (int)size);
        return C2_CORRUPTED;
    }
    // The property wins over the requested count; compare what would be stored.
    const int forced = static_cast<int>(PropertyMs("vendor.kyn.c2.bm.buffer.count", "0"));
    // With the property at 8 and a request for 4, 8 is stored. A repeated request for 4 then
    // compares 8 with 8 and keeps the stock instead of dropping it.
    const int effective = forced != 0 ? forced : count;
    {
        std::shared_lock<std::shared_mutex> guard(mParamLock);
        if ((mFlags & 1) && effective == mBlockCount && usage.expected == mUsage.expected &&
            size == mBlockSize) {
            KLOGD(2, "%s: same params: (%d, %lu ,  %d)", __func__, count,
                  (unsigned long)usage.expected, (int)size);
            return C2_OK;
        }
    }
    // Must come before the new values are stored, because it clears the configured bit and resets
    // mUsage. It also runs outside mParamLock, which it takes itself.
    cancelAllBuffers();
    {
        std::unique_lock<std::shared_mutex> guard(mParamLock);
        mBlockSize = size;
        mUsage = usage;
        mBlockCount = effective;
        mFlags |= 1;
    }
    KLOGD(1, "%s Params: (size:%d, total:%d, type:%d, mParamChanged:%d)", __func__, (int)size,
          effective, 0, 0);
    return C2_OK;
}

c2_status_t C2KynBufferManager::fetchLinearBlock(std::shared_ptr<C2LinearBlock>* block, int* id,
                                                 std::function<void()> callback) {
    {
        // Counts as activity even if the call fails below: it restarts the idle clock and wakes a
        // fetch thread parked on mIdle.
        std::lock_guard<std::mutex> guard(mRequestLock);
        mLastRequest = std::chrono::system_clock::now();
        mIdle.release();
    }
    // mReady is set by the fetch thread after a pool answer other than C2_BAD_VALUE, so early
    // callers are turned away until then.
    if (!mReady) return C2_BAD_VALUE;
    // Only a caller without a callback waits, for up to mFetchTimeout; one with a callback gets an
    // immediate look at the stock.
    std::shared_ptr<InternalBlock> got = getAvaiableBlock(!callback, 0);
    if (got) {
        if (block) *block = got->mBlock;
        if (id) *id = got->mId;
        return C2_OK;
    }
    // Covers every empty result of the look-up, including a manager that is not configured.
    if (!callback) return C2_TIMED_OUT;
    if (block) block->reset();
    if (id) *id = 0;
    // Left under the buffer lock, so that a block stocked since the look-up above cannot slip
    // past a callback that nobody would fire.
    std::lock_guard<std::mutex> buffers(mBufferLock);
    std::lock_guard<std::recursive_mutex> guard(mCallbackLock);
    // A block has arrived since the look-up, so the callback fires at once instead of being
    // stored. It runs with mBufferLock held and must not call a method that takes that lock. C2_OK
    // with a null block tells the caller to fetch again after the callback.
    if (!mBlocks.empty()) {
        callback();
    } else {
        mCallback = std::move(callback);
    }
    return C2_OK;
}

std::shared_ptr<InternalBlock> C2KynBufferManager::getAvaiableBlock(bool blocking, int timeoutMs) {
    if (!isConfigured()) {
        KLOGE("%s:BM not Ready!", __func__);
        return nullptr;
    }
    // Signals the fetch thread before waiting, otherwise the wait below could run out with nobody
    // producing.
    notifyToProduce();
    // A non-zero timeoutMs takes precedence over blocking, and a negative one waits without limit.
    if (timeoutMs != 0) {
        waitToConsume(timeoutMs);
    } else if (blocking) {
        waitToConsume(static_cast<int>(mFetchTimeout));
    }
    std::shared_ptr<InternalBlock> got;
    size_t codec, component;
    {
        std::lock_guard<std::mutex> guard(mBufferLock);
        KLOGD(2, "  mBufferLock by %s", __func__);
        if (mBlocks.empty()) {
            KLOGD(2,
                  "%s: no available block, mType %d, mBlocks %zu, mBlocksCodec %zu, mBlockCount %d",
                  __func__, 0, mBlocks.size(), mBlocksCodec.size(), blockCount());
            return nullptr;
        }
        got = mBlocks.front();
        mBlocks.pop_front();
        // The block only changes lists, so the total held against blockCount() stays the same and
        // no new fetch becomes due until it is released.
        mBlocksCodec.push_back(got);
        {
            std::lock_guard<std::recursive_mutex> cb(mCallbackLock);
            if (mCallback) {
                // Emptied before the call, so that it fires once and a callback registered during
                // the call is not wiped afterwards. mBufferLock is held here too.
                std::function<void()> callback = std::move(mCallback);
                mCallback = nullptr;
                callback();
                KLOGD(2, "NotifyOutputBufferAvailable callback called.");
            }
        }
        codec = mBlocksCodec.size();
        component = mBlocks.size();
    }
    recordCounts("getAvaiableBlock", codec, component);
    return got;
}

bool C2KynBufferManager::waitToConsume(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mBufferLock);
    auto canWait = [this] {
        // Waiting makes sense only while another block may still be stocked. With a count of 4 and
        // 3 lent out, a fourth can arrive; with 4 lent out the caller returns at once instead of
        // sitting out the timeout.
        return mBlocks.empty() && static_cast<int>(mBlocksCodec.size()) < blockCount() &&
               !mStopping;
    };
    if (canWait() && timeoutMs != 0) {
        if (timeoutMs < 0) {
            mConsume.wait(lock, [&] { return !canWait(); });
        } else {
            mConsume.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !canWait(); });
        }
    }
    return !mBlocks.empty();
}

void C2KynBufferManager::notifyToProduce() {
    std::lock_guard<std::mutex> guard(mBufferLock);
    const int count = blockCount();
    // Lent blocks count as well as free ones: 1 free and 3 lent fill a count of 4.
    if (static_cast<int>(mBlocks.size() + mBlocksCodec.size()) < count) {
        mProduce.release();
    } else {
        KLOGD(2, "%s NOPE: blk size=%zu + %zu >= req size = %d", __func__, mBlocks.size(),
              mBlocksCodec.size(), count);
    }
}

bool C2KynBufferManager::waitToProduce(int timeoutMs) {
    auto belowCount = [this] {
        std::lock_guard<std::mutex> guard(mBufferLock);
        return static_cast<int>(mBlocks.size() + mBlocksCodec.size()) < blockCount();
    };
    if (!belowCount()) {
        if (timeoutMs < 0) {
            mProduce.acquire();
        } else {
            mProduce.try_acquire_for(std::chrono::milliseconds(timeoutMs));
        }
    }
    // Checked again because the signal may be a leftover, or may come from cancelAllBuffers or
    // stopFetchThread rather than from a free slot.
    return belowCount();
}

bool C2KynBufferManager::callbackPending() {
    std::lock_guard<std::recursive_mutex> guard(mCallbackLock);
    return static_cast<bool>(mCallback);
}

void C2KynBufferManager::fetchThreadLoop() {
    KLOGD(1, "C2KynBMFetchThread Start");
    int badValues = 0;
    while (!mStopping) {
        uint32_t pause = mFetchBarrier;
        int64_t idleMs;
        {
            std::lock_guard<std::mutex> guard(mRequestLock);
            auto elapsed = std::chrono::system_clock::now() - mLastRequest;
            // Whole milliseconds, to compare with mThreadTimeout.
            idleMs = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000;
        }
        if (idleMs > static_cast<int64_t>(mThreadTimeout)) {
            // A pending callback is fired by appendBuffer, so the thread has to keep fetching,
            // only more slowly. Parking here could leave that client waiting for good.
            if (callbackPending()) {
                KLOGD(2,
                      "over %ums not request from VCodec but callback hooked, slow BM fetch thread",
                      mThreadTimeout);
                pause = mSlowFetchBarrier;
            } else {
                KLOGD(2, "over %ums not request from VCodec, stop BM fetch thread", mThreadTimeout);
                // Sleeps until the next fetchLinearBlock or the stop. A signal left over from an
                // earlier request lets the first acquire pass at once, and the thread parks on a
                // later round.
                mIdle.acquire();
                if (mStopping) break;
            }
        }
        if (waitToProduce(-1) && !mStopping) {
            c2_status_t err = fetchNewBlock(true);
            // Other errors also count as an answer from the pool: they set mReady and restart the
            // count of bad values.
            if (err != C2_BAD_VALUE) {
                mReady = true;
                badValues = 0;
                // A pool that fails at once would otherwise be asked again straight away, for
                // as long as the stock stays short.
                if (err != C2_OK && pause == 0) pause = std::max<uint32_t>(mSlowFetchBarrier, 1);
            } else {
                // Tested before the increment, so ten C2_BAD_VALUE answers in a row are tolerated
                // and the eleventh clears mReady. Fetching goes on at the slow pace, and a
                // different answer sets mReady again.
                if (badValues >= kBadValueLimit) {
                    mReady = false;
                    KLOGE("over %d time receive C2_BAD_VALUE, bufferqueue may disconnected.",
                          badValues + 1);
                    pause = mSlowFetchBarrier;
                }
                ++badValues;
            }
        }
        if (pause != 0 && !mStopping) {
            // A stop does not cut this sleep short, so the join in stopFetchThread can last as
            // long as the pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
    KLOGD(1, "C2KynBMFetchThread terminated");
}

c2_status_t C2KynBufferManager::fetchNewBlock(bool blocking) {
    if (mSystrace) atrace_begin(kTraceTagVideo, "fetchNewBlock");
    c2_status_t result = C2_OK;
    if (!isConfigured()) {
        result = C2_CORRUPTED;
    } else if (!blocking) {
        // The non-blocking form fetches nothing itself; it only signals the fetch thread.
        notifyToProduce();
    } else {
        // Held across the pool call and the stocking, so cancelAllBuffers cannot empty the lists
        // between the epoch check and appendBuffer.
        std::lock_guard<std::mutex> fetch(mFetchLock);
        KLOGD(2, "mFetchLock by %s", __func__);
        uint32_t size;
        C2MemoryUsage usage;
        uint64_t epoch;
        {
            std::shared_lock<std::shared_mutex> guard(mParamLock);
            size = mBlockSize;
            usage = mUsage;
            // Snapshot to detect a cancel during the pool call, which runs without mParamLock so
            // that readers and setters of the parameters are not held up by it.
            epoch = mConfigEpoch;
        }
        std::shared_ptr<C2LinearBlock> block;
        result = mPool ? mPool->fetchLinearBlock(size, usage, &block) : C2_CORRUPTED;
        // Success without a block is treated as a failure, so appendBuffer does not receive a null
        // block from here.
        if (result == C2_OK && !block) result = C2_CORRUPTED;
        if (result != C2_OK) {
            c2kynprofiler::Write<1>(profiler(), "fetchLinearBlock",
                                    {{{"status", (uint32_t)result}}});
            KLOGD(2, "%s: fetchLinearBlock returned %d", __func__, result);
        } else {
            int id = -1;
            {
                // The shared lock is released above: taking the write lock under it would
                // deadlock the thread on itself.
                std::unique_lock<std::shared_mutex> guard(mParamLock);
                // cancelAllBuffers raises the epoch before it waits for mFetchLock. Either the
                // change is seen here and id stays -1, or the block is stocked first and the
                // cancel then removes it. The result is C2_OK in both cases.
                if (epoch == mConfigEpoch && (mFlags & 1)) id = static_cast<int>(mNextId++);
            }
            // A block fetched for parameters that were cancelled meanwhile is not stocked.
            if (id >= 0) appendBuffer(std::move(block), id);
        }
    }
    if (mSystrace) atrace_end(kTraceTagVideo);
    return result;
}

void C2KynBufferManager::appendBuffer(std::shared_ptr<C2LinearBlock> block, int id) {
    size_t codec, component;
    {
        std::lock_guard<std::mutex> guard(mBufferLock);
        mBlocks.push_back(std::make_shared<InternalBlock>(std::move(block), id, mLogLevel));
        // Sizes are copied under the lock, so that the profiler write can happen after it is
        // released.
        codec = mBlocksCodec.size();
        component = mBlocks.size();
    }
    mConsume.notify_all();
    {
        // Taken only after mBufferLock is released, so a callback fired from here may fetch the
        // new block itself. The mutex is recursive, which lets that fetch register the next
        // callback on the same thread.
        std::lock_guard<std::recursive_mutex> guard(mCallbackLock);
        KLOGD(2, "mCallbackLock by %s", __func__);
        if (mCallback) {
            std::function<void()> callback = std::move(mCallback);
            mCallback = nullptr;
            KLOGD(2, "%s: Callback to notify client of an buffer available.", __func__);
            callback();
        }
    }
    recordCounts("appendBuffer", codec, component);
}

void C2KynBufferManager::releaseBuffer(int id) {
    size_t codec, component;
    {
        std::lock_guard<std::mutex> guard(mBufferLock);
        auto it = mBlocksCodec.begin();
        while (it != mBlocksCodec.end() && (*it)->mId != id) ++it;
        if (it != mBlocksCodec.end()) {
            // Drops the manager's reference; the block does not go back to mBlocks. The freed slot
            // is filled by a fresh fetch, which notifyToProduce below requests.
            mBlocksCodec.erase(it);
        } else {
            // Also reached when a client returns a block that cancelAllBuffers has already removed
            // from the list.
            KLOGE("Release block id %d not found.", id);
        }
        codec = mBlocksCodec.size();
        component = mBlocks.size();
    }
    recordCounts("releaseBuffer", codec, component);
    notifyToProduce();
}

c2_status_t C2KynBufferManager::findBufferById(std::shared_ptr<C2LinearBlock>& block, int id) {
    // Searches lent blocks only, so the id of a block still in stock gives C2_NOT_FOUND and leaves
    // block untouched.
    std::lock_guard<std::mutex> guard(mBufferLock);
    for (const auto& internal : mBlocksCodec) {
        if (internal->mId == id) {
            block = internal->mBlock;
            return C2_OK;
        }
    }
    return C2_NOT_FOUND;
}

void C2KynBufferManager::returnFinishBuffer(int id) { releaseBuffer(id); }

// Same path as a finished block: an unused one is given up as well, not restocked.
void C2KynBufferManager::returnUnusedBuffer(int id) { releaseBuffer(id); }

c2_status_t C2KynBufferManager::cancelAllBuffers() {
    {
        std::unique_lock<std::shared_mutex> guard(mParamLock);
        // Cleared first, under its own lock, so that a fetch already running sees the cancel
        // before the lists are emptied. mBlockSize and mBlockCount keep their old values.
        mFlags &= ~1u;
        mUsage = C2MemoryUsage(kInitialUsage);
        ++mConfigEpoch;
    }
    // Declared outside the locked scope, so the blocks are destroyed after both locks are
    // released. Blocks a client still holds live on through its own shared pointer.
    std::list<std::shared_ptr<InternalBlock>> dropped;
    {
        // Waits for a running fetch to finish stocking or discarding its block.
        std::lock_guard<std::mutex> fetch(mFetchLock);
        std::lock_guard<std::mutex> buffers(mBufferLock);
        dropped.splice(dropped.end(), mBlocks);
        dropped.splice(dropped.end(), mBlocksCodec);
    }
    mProduce.release();
    KLOGD(1, "cancelAllBuffers, Free all Buffers Done!");
    return C2_OK;
}

void C2KynBufferManager::stopFetchThread() {
    std::lock_guard<std::mutex> guard(mStopLock);
    // Later calls return here, so the thread is joined only once.
    if (mStopped) return;
    mStopped = true;
    // Set before the releases, so that the woken thread finds it true. Both semaphores are
    // signalled because the thread may be parked on either.
    mStopping = true;
    mReady = false;
    mProduce.release();
    mIdle.release();
    {
        // Wakes a caller waiting for a block.
        std::lock_guard<std::mutex> buffers(mBufferLock);
    }
    // After passing through mBufferLock, a waiter that still read mStopping as false is already
    // asleep and receives this notify; without that step it could miss the wake-up.
    mConsume.notify_all();
    KLOGD(1, "%s, BM fetch thread join", __func__);
    if (mFetchThread.joinable()) mFetchThread.join();
    KLOGD(1, "%s, BM fetch thread join complete", __func__);
    KLOGD(1, "stopFetchThread");
}

}  // namespace android
