// Receives the messages posted to it on the thread of the looper it is registered with.
#pragma once

#include <atomic>
#include <mutex>

#include <media/stagefright/foundation/ALooper.h>
#include <utils/RefBase.h>

namespace android {

class AHandler : public RefBase {
public:
    AHandler() = default;

    // 0 while not registered with a looper.
    ALooper::handler_id id() const { return mID.load(); }
    wp<ALooper> getLooper() const;
    sp<ALooper> looper() const { return getLooper().promote(); }
    wp<AHandler> getHandler() const { return const_cast<AHandler*>(this); }

protected:
    virtual void onMessageReceived(const sp<AMessage>& msg) = 0;

private:
    friend class ALooper;
    friend class AMessage;

    void setID(ALooper::handler_id id, const wp<ALooper>& looper);
    void deliverMessage(const sp<AMessage>& msg) { onMessageReceived(msg); }

    std::atomic<ALooper::handler_id> mID{0};
    mutable std::mutex mLock;
    wp<ALooper> mLooper;
};

}  // namespace android
