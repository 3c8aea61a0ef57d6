// What the sources of the component base share: its constants and small helpers, the record
// a finish message carries, and the handlers of its five loops.
#pragma once

#include <stdint.h>

#include <media/stagefright/foundation/AReplyToken.h>

#include "C2KynComponent.h"
#include "C2KynLog.h"

namespace android {
namespace c2kyncomponent {

constexpr int32_t kLoopPriority = -10;  // the platform's video priority
constexpr uint32_t kSyncWorkFlag = 0x400;
constexpr uint64_t kNoPoolId = 111000111;
constexpr const char* kLogProperty = "vendor.kyn.c2.enable.comp.log";

inline bool IsProcessed(const C2Work& work) { return work.workletsProcessed != 0; }

// Works made by the component itself (the synchronous end-of-stream work) never reach the
// client.
inline bool IsComponentWork(const C2Work& work) {
    return (static_cast<uint32_t>(work.input.flags) & kSyncWorkFlag) != 0;
}

inline uint64_t FrameIndexOf(const C2Work& work) { return work.input.ordinal.frameIndex.peeku(); }

// Every message is held from its creation, so that one whose post fails (its loop has been
// stopped) is freed rather than leaked.
inline sp<AMessage> NewMessage() { return new AMessage; }
inline sp<AMessage> NewMessage(uint32_t what, const sp<AHandler>& handler) {
    return new AMessage(what, handler);
}

}  // namespace c2kyncomponent

// The record a finish or sync-work message carries.
struct C2KynComponent::ProcessDoneData : public RefBase {
    uint64_t frameIndex = 0;
    FillWork fillWork;
    OnFinished onFinished;
    bool dummy = false;
    std::shared_ptr<C2Buffer> keep;
};

// Loop handlers: each promotes its component for the length of one message and never keeps it.

class C2KynComponent::LoopHandler : public AHandler {
public:
    explicit LoopHandler(bool running) : mRunning(running) {}

    void setComponent(const std::weak_ptr<C2KynComponent>& component) {
        std::lock_guard<std::mutex> guard(mLock);
        mComponent = component;
    }

protected:
    std::shared_ptr<C2KynComponent> component(const sp<AMessage>& msg) {
        std::shared_ptr<C2KynComponent> component;
        {
            std::lock_guard<std::mutex> guard(mLock);
            component = mComponent.lock();
        }
        if (!component) {
            KLOGW("component not yet set; msg = %s", msg->debugString().c_str());
            sp<AReplyToken> replyId;
            if (msg->senderAwaitsResponse(&replyId)) {
                sp<AMessage> reply = new AMessage;
                reply->setInt32("err", C2_CORRUPTED);
                reply->postReply(replyId);
            }
        }
        return component;
    }

    // Pause and resume, the same on every loop. Returns false for other codes.
    bool onPauseResume(const sp<AMessage>& msg) {
        sp<AReplyToken> replyId;
        switch (msg->what()) {
            case kWhatPause:
                mRunning = false;
                if (msg->senderAwaitsResponse(&replyId)) {
                    c2kyncomponent::NewMessage()->postReply(replyId);
                }
                return true;
            case kWhatResume:
                mRunning = true;
                if (msg->senderAwaitsResponse(&replyId)) {
                    c2kyncomponent::NewMessage()->postReply(replyId);
                }
                c2kyncomponent::NewMessage(kWhatProcess, this)->post();
                return true;
            default: return false;
        }
    }

    void repost(uint32_t what) { c2kyncomponent::NewMessage(what, this)->post(); }

    bool mRunning;  // touched on the loop's own thread only

private:
    std::mutex mLock;  // the component is set from the client's thread
    std::weak_ptr<C2KynComponent> mComponent;
};

class C2KynComponent::WorkHandler : public LoopHandler {
public:
    WorkHandler() : LoopHandler(false) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override;
};

class C2KynComponent::PreProcessHandler : public LoopHandler {
public:
    PreProcessHandler() : LoopHandler(true) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override;
};

class C2KynComponent::PostProcessHandler : public LoopHandler {
public:
    PostProcessHandler() : LoopHandler(true) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override;
};

class C2KynComponent::PostProcessAsyncHandler : public LoopHandler {
public:
    PostProcessAsyncHandler() : LoopHandler(true) {}

protected:
    void onMessageReceived(const sp<AMessage>& msg) override;
};

}  // namespace android
