#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <C2Buffer.h>

#include "C2KynProfiler.h"

namespace android {

namespace c2kynbuffermanager {
// Verbosity of the buffer manager ("vendor.kyn.c2.enable.bm.log").
int EnableMoreLog(const char* defaultValue);
}  // namespace c2kynbuffermanager

// A one-slot semaphore: a release is remembered until the next acquire, and a wake-up always
// counts as acquired (callers re-check their condition).
class binary_semaphore {
public:
    void release();
    void acquire();
    // False when the timeout elapsed (steady clock) or was 0 or less.
    bool try_acquire_for(std::chrono::milliseconds timeout);

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mSignalled = false;
    bool mWaiting = false;
};

// One stocked output block and its id.
class InternalBlock : public std::enable_shared_from_this<InternalBlock> {
public:
    InternalBlock(std::shared_ptr<C2LinearBlock> block, int id, int logLevel);
    ~InternalBlock();

    const int mId;
    std::shared_ptr<C2LinearBlock> mBlock;
    const int mLogLevel;
};

// Keeps a small stock of output linear blocks fetched ahead of time from the output pool by
// its own thread "BMFetchThread", so that the codec's request for an output buffer is answered
// from the stock. Blocks are lent by id and given back by id.
//
// Lock order: mFetchLock, mBufferLock, mCallbackLock; the parameter lock is taken alone or
// inside them; the semaphores' mutexes are innermost. The pool is called with mFetchLock held
// only.
class C2KynBufferManager : public std::enable_shared_from_this<C2KynBufferManager> {
public:
    explicit C2KynBufferManager(std::shared_ptr<C2BlockPool> pool);
    ~C2KynBufferManager();
    C2KynBufferManager(const C2KynBufferManager&) = delete;
    C2KynBufferManager& operator=(const C2KynBufferManager&) = delete;

    // Whether the manager has been configured.
    bool isReady();
    // size or count 0: C2_CORRUPTED. New values drop every block, also those lent out.
    c2_status_t setBuffersParams(uint32_t size, int count, C2MemoryUsage usage);
    // A block from the stock (C2_OK). Without one: C2_TIMED_OUT when no callback is given (after
    // waiting at most the fetch timeout while the stock can grow); with a callback, C2_OK with
    // an empty block and id 0, and the callback runs once when a block is available. The
    // callback runs with the manager's locks held, on whichever thread hands out or stocks the
    // next block: it may only post work elsewhere, never call back into the manager.
    c2_status_t fetchLinearBlock(std::shared_ptr<C2LinearBlock>* block, int* id,
                                 std::function<void()> callback);
    c2_status_t findBufferById(std::shared_ptr<C2LinearBlock>& block, int id);
    void returnFinishBuffer(int id);
    void returnUnusedBuffer(int id);
    void setProfiler(std::shared_ptr<c2kynprofiler::Profiler>& profiler);
    c2_status_t cancelAllBuffers();
    void stopFetchThread();

private:
    std::shared_ptr<InternalBlock> getAvaiableBlock(bool blocking, int timeoutMs);
    bool waitToConsume(int timeoutMs);
    void notifyToProduce();
    bool waitToProduce(int timeoutMs);
    void fetchThreadLoop();
    c2_status_t fetchNewBlock(bool blocking);
    void appendBuffer(std::shared_ptr<C2LinearBlock> block, int id);
    void releaseBuffer(int id);
    bool isConfigured();
    int blockCount();
    bool callbackPending();
    void recordCounts(const char* event, size_t codec, size_t component);
    std::shared_ptr<c2kynprofiler::Profiler> profiler();

    bool mSystrace;
    std::thread mFetchThread;
    std::atomic<bool> mStopping{false};
    int mLogLevel;
    std::mutex mProfilerLock;  // the fetch thread reads the profiler while it may be replaced
    std::shared_ptr<c2kynprofiler::Profiler> mProfiler;
    uint32_t mFetchBarrier;
    uint32_t mSlowFetchBarrier;
    uint32_t mFetchTimeout;
    uint32_t mThreadTimeout;
    std::atomic<bool> mReady{true};

    std::shared_mutex mParamLock;
    uint32_t mBlockSize = 0;
    C2MemoryUsage mUsage;
    uint32_t mNextId = 0;
    int mBlockCount = 0;
    uint32_t mFlags = 0;        // bit 0: configured
    uint64_t mConfigEpoch = 0;  // raised by every cancel, so a fetch in flight is not stocked

    std::shared_ptr<C2BlockPool> mPool;

    std::mutex mBufferLock;
    std::list<std::shared_ptr<InternalBlock>> mBlocks;       // stock, first in first out
    std::list<std::shared_ptr<InternalBlock>> mBlocksCodec;  // lent to the codec
    binary_semaphore mProduce;
    std::mutex mFetchLock;
    std::condition_variable mConsume;

    std::recursive_mutex mCallbackLock;
    std::function<void()> mCallback;

    std::mutex mRequestLock;
    std::chrono::system_clock::time_point mLastRequest;
    binary_semaphore mIdle;
    std::mutex mStopLock;
    bool mStopped = false;
};

}  // namespace android
