// A block pool for tests: answers a scripted sequence of statuses, can hold its callers until the
// test releases them, and counts and records every call. Blocks it hands out are real blocks of
// the basic pools.
#pragma once

#include <C2Buffer.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace kyn::c2test {

class ScriptedBlockPool : public C2BlockPool {
public:
    // One scripted answer: a status, and for C2_OK whether a block comes with it.
    struct Step {
        c2_status_t status = C2_OK;
        bool withBlock = true;
    };

    // The arguments of the last fetch.
    struct FetchArgs {
        uint32_t capacity = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t format = 0;
        uint64_t usage = 0;
    };

    ScriptedBlockPool(local_id_t localId, C2Allocator::id_t allocatorId);

    local_id_t getLocalId() const override { return mLocalId; }
    C2Allocator::id_t getAllocatorId() const override { return mAllocatorId; }

    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override;
    c2_status_t fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                   std::shared_ptr<C2CircularBlock>* block) override;
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override;
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block, C2Fence* fence) override;
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage, std::shared_ptr<C2GraphicBlock>* block,
                                  C2Fence* fence) override;

    // Appends answers for the next fetches (of any kind); once they are used up every fetch
    // answers |then|.
    void script(std::initializer_list<Step> steps);
    void script(c2_status_t status, int times);
    void setDefault(Step then);

    // While held, every fetch waits until release(); a fetch still waiting when the pool is
    // destroyed answers C2_CANCELED.
    void hold();
    void release();
    // Fetches now waiting in hold.
    int waiting() const;
    // Waits until |count| fetches are waiting in hold; false on time-out.
    bool waitForWaiting(int count, int64_t timeoutMs) const;

    int linearFetches() const;
    int circularFetches() const;
    int graphicFetches() const;
    int fetches() const;
    FetchArgs lastFetch() const;

    ~ScriptedBlockPool() override;

private:
    // Waits while held, counts the call and takes the next answer.
    Step next(int* counter, const FetchArgs& args);

    const local_id_t mLocalId;
    const C2Allocator::id_t mAllocatorId;
    std::shared_ptr<C2BlockPool> mLinear;
    std::shared_ptr<C2BlockPool> mGraphic;

    mutable std::mutex mLock;
    mutable std::condition_variable mCondition;
    std::deque<Step> mScript;
    Step mDefault;
    bool mHeld = false;
    bool mClosing = false;
    int mWaiting = 0;
    int mLinearFetches = 0;
    int mCircularFetches = 0;
    int mGraphicFetches = 0;
    FetchArgs mLastFetch;
};

}  // namespace kyn::c2test
