// The answer slot of one post-and-wait. The waiting sender keeps the slot's state; the token
// travels with the request to whoever replies. A token that is dropped unanswered (its request
// discarded, or the replier gone) releases the sender with -ENOENT instead of leaving it waiting.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class AMessage;

class AReplyToken : public RefBase {
public:
    // The state shared by the token and the waiting sender.
    class Slot {
    public:
        // Stores the reply; -EBUSY when the slot was already answered or abandoned.
        status_t answer(const sp<AMessage>& reply);
        void abandon();
        // Waits for the answer: OK with the reply, or -ENOENT when the request was abandoned.
        status_t await(sp<AMessage>* reply);

    private:
        std::mutex mLock;
        std::condition_variable mChanged;
        enum class State { kPending, kAnswered, kAbandoned } mState = State::kPending;
        sp<AMessage> mReply;
    };

    AReplyToken() : mSlot(std::make_shared<Slot>()) {}

    std::shared_ptr<Slot> slot() const { return mSlot; }
    status_t setReply(const sp<AMessage>& reply) { return mSlot->answer(reply); }

protected:
    ~AReplyToken() override { mSlot->abandon(); }

private:
    std::shared_ptr<Slot> mSlot;
};

}  // namespace android
