/*
 * Hands one reply from a handler to a waiting sender. answer and abandon act only while the slot
 * is pending, so the first of them decides what await returns.
 */
#include <media/stagefright/foundation/AReplyToken.h>

#include <errno.h>

#include <media/stagefright/foundation/AMessage.h>

namespace android {

status_t AReplyToken::Slot::answer(const sp<AMessage>& reply) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::kPending) return -EBUSY;
        mState = State::kAnswered;
        mReply = reply;
    }
    mChanged.notify_all();
    return OK;
}

void AReplyToken::Slot::abandon() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::kPending) return;
        mState = State::kAbandoned;
    }
    mChanged.notify_all();
}

status_t AReplyToken::Slot::await(sp<AMessage>* reply) {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate also covers an answer that came before the wait began, whose notification
    // nobody heard.
    mChanged.wait(lock, [this] { return mState != State::kPending; });
    if (mState == State::kAbandoned) return -ENOENT;
    if (reply != nullptr) *reply = mReply;
    mReply.clear();
    return OK;
}

}  // namespace android
