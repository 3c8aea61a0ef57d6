// The fixture the component base's tests share: a component with a recording listener on a
// fake interface, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <C2PlatformSupport.h>

#include "TestComponent.h"

namespace android {
namespace test {

constexpr uint32_t kSyncWorkFlag = 0x400;

inline uint64_t IndexOf(const std::unique_ptr<C2Work>& work) {
    return work->input.ordinal.frameIndex.peeku();
}

// A pool that only answers its id, for the pool look-up of the process stage.
class IdPool : public C2BlockPool {
public:
    explicit IdPool(uint64_t id) : mId(id) {}
    local_id_t getLocalId() const override { return static_cast<local_id_t>(mId); }
    C2Allocator::id_t getAllocatorId() const override { return 0; }

private:
    uint64_t mId;
};

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCodec2BlockPoolsForTesting();
        mIntf = std::make_shared<FakeInterface>();
        mComp = std::make_shared<TestComponent>(mIntf);
        mListener = std::make_shared<RecordingListener>();
        ASSERT_EQ(mComp->setListener_vb(mListener, C2_MAY_BLOCK), C2_OK);
    }
    void TearDown() override {
        mComp.reset();
        ResetCodec2BlockPoolsForTesting();
    }

    void start(std::optional<std::vector<std::string>> workflow = std::nullopt) {
        mComp->workflow = std::move(workflow);
        ASSERT_EQ(mComp->start(), C2_OK);
    }

    c2_status_t queue(std::unique_ptr<C2Work> work) {
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(std::move(work));
        return mComp->queue_nb(&items);
    }

    int count(const std::string& call) const {
        auto calls = mComp->calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    size_t position(const std::string& call) const {
        auto calls = mComp->calls();
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    }

    std::shared_ptr<FakeInterface> mIntf;
    std::shared_ptr<TestComponent> mComp;
    std::shared_ptr<RecordingListener> mListener;
};

}  // namespace test
}  // namespace android
