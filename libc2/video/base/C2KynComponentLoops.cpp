// Dispatches the messages of the component's loops. A handler first promotes its component, then
// handles pause and resume, and only then looks at its own codes. A process message does one step
// and is posted again while the queue function returns true, so other messages get their turn in
// between. The main loop's codes go to onWorkMessage(), which also switches that loop's running
// flag.
#define LOG_TAG "C2KynComponent"

// The component base's loops: the handlers of the five loops and the main loop's messages.

#include <android-base/logging.h>

#include "C2KynComponentInternal.h"

namespace android {

using namespace c2kyncomponent;

// For messages sent with postAndAwaitResponse() only: the CHECK aborts if nobody waits. With a
// null err the reply has no "err" field, which reset() takes as success.
void Reply(const sp<AMessage>& msg, int* err) {
    sp<AReplyToken> replyId;
    CHECK(msg->senderAwaitsResponse(&replyId));
    sp<AMessage> reply = new AMessage;
    if (err) reply->setInt32("err", *err);
    reply->postReply(replyId);
}

void C2KynComponent::WorkHandler::onMessageReceived(const sp<AMessage>& msg) {
    std::shared_ptr<C2KynComponent> c = component(msg);
    // component() has already answered a waiting sender with an error, so returning is enough.
    // Otherwise c keeps the component alive until this message is done.
    if (!c) return;
    if (onPauseResume(msg)) return;
    c->onWorkMessage(msg, mRunning);
}

void C2KynComponent::PreProcessHandler::onMessageReceived(const sp<AMessage>& msg) {
    std::shared_ptr<C2KynComponent> c = component(msg);
    if (!c || onPauseResume(msg)) return;
    if (msg->what() == kWhatProcess) {
        // mRunning is tested first, so a paused loop leaves its queue untouched; the resume posts
        // a new process message.
        if (mRunning && c->processPreQueue()) repost(kWhatProcess);
        return;
    }
    KLOGE("Unrecognized msg: %d", (int)msg->what());
}

void C2KynComponent::PostProcessHandler::onMessageReceived(const sp<AMessage>& msg) {
    std::shared_ptr<C2KynComponent> c = component(msg);
    if (!c || onPauseResume(msg)) return;
    switch (msg->what()) {
        case kWhatProcess:
            if (mRunning && c->processPostQueue()) repost(kWhatProcess);
            return;
        case kWhatProcessDone: {
            // Handled while paused too: it waits for the queue's mutex and after a flush
            // finds nothing pending.
            sp<RefBase> obj;
            if (!msg->findObject("postprocess-done", &obj) || obj == nullptr) return;
            // The cast is unchecked, so senders must put nothing but a ProcessDoneData under this
            // key.
            auto* data = static_cast<ProcessDoneData*>(obj.get());
            c->doFinish(POSTPROCESSED, data->frameIndex, data->fillWork, data->onFinished,
                        data->dummy);
            return;
        }
        default: KLOGE("Unrecognized msg: %d", (int)msg->what());
    }
}

// Serves both async loops; the message code, not the handler, selects the queue to work on.
void C2KynComponent::PostProcessAsyncHandler::onMessageReceived(const sp<AMessage>& msg) {
    std::shared_ptr<C2KynComponent> c = component(msg);
    if (!c || onPauseResume(msg)) return;
    switch (msg->what()) {
        case kWhatProcess:
            if (mRunning && c->processPostQueueAsyncS1()) repost(kWhatProcess);
            return;
        case kWhatProcessAsyncS2:
            if (mRunning && c->processPostQueueAsyncS2()) repost(kWhatProcessAsyncS2);
            return;
        default: KLOGE("Unrecognized msg: %d", (int)msg->what());
    }
}

// ---------------------------------------------------------------------------------------------
// Main loop

void C2KynComponent::onWorkMessage(const sp<AMessage>& msg, bool& running) {
    // running is the handler's own flag, passed by reference. It begins as false, so process
    // messages are ignored until kWhatInit or kWhatStart sets it.
    switch (msg->what()) {
        case kWhatProcess:
            if (!running) {
                KLOGW("Ignore process message as we're not running.");
                return;
            }
            if (processQueue()) postTo(kWhatProcess, mHandler);
            return;
        case kWhatProcessDone: {
            sp<RefBase> obj;
            if (!msg->findObject("process-done", &obj) || obj == nullptr) return;
            auto* data = static_cast<ProcessDoneData*>(obj.get());
            if (!running) {
                KLOGW("Ignore process-done message as we're not running.");
                // The finish is dropped, but its callback still has to learn of it and gets
                // C2_BAD_STATE.
                if (data->onFinished) data->onFinished(C2_BAD_STATE, data->frameIndex);
                return;
            }
            doFinish(PROCESSED, data->frameIndex, data->fillWork, data->onFinished, data->dummy);
            return;
        }
        case kWhatInit: {
            int32_t err;
            {
                Mutexed<ComponentData>::Locked data(mComponentData);
                // onInit() runs with the component data locked and must not lock it again. The
                // scope ends before onStart(), which may.
                err = onInit(data);
            }
            // Answered before onStart(), so start() can return while that still runs. Messages
            // posted meanwhile wait behind it on this loop.
            Reply(msg, &err);
            onStart();
            running = true;
            // Entries left behind by a reset must not keep new works from being processed.
            postTo(kWhatProcess, mHandler);
            return;
        }
        case kWhatStart:
            // start() posts the process message once the state is RUNNING.
            onStart();
            running = true;
            return;
        case kWhatStop: {
            // The result travels in the reply and becomes the return value of stop().
            int32_t err = onStop();
            Reply(msg, &err);
            return;
        }
        case kWhatReset:
            onReset();
            // Cleared before the reply, so once reset() returns, process messages are ignored
            // until the next init.
            running = false;
            Reply(msg);
            return;
        case kWhatRelease:
            onRelease();
            running = false;
            Reply(msg);
            return;
        case kWhatSyncWork: {
            // Dropped without calling onFinished, unlike a finish message that arrives while not
            // running.
            if (!running) return;
            sp<RefBase> obj;
            if (!msg->findObject("process-syncwork", &obj) || obj == nullptr) return;
            auto* data = static_cast<ProcessDoneData*>(obj.get());
            doSyncWork(PREPROCESSED, data->frameIndex, data->fillWork);
            return;
        }
        default: KLOGE("Unrecognized msg: %d", (int)msg->what());
    }
}

}  // namespace android
