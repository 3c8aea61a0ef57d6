// An event loop: one thread that delivers posted messages to the handlers registered with it, in
// the order of their due times (posting order for equal times).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/ThreadDefs.h>

namespace android {

class AHandler;
class AMessage;

class ALooper : public RefBase {
public:
    typedef int32_t event_id;
    typedef int32_t handler_id;

    ALooper();

    void setName(const char* name);
    const char* getName() const;

    // Gives |handler| a process-wide id (> 0) bound to this looper; a handler that is already
    // registered is refused with INVALID_OPERATION.
    handler_id registerHandler(const sp<AHandler>& handler);
    // Unbinds the handler; messages still queued for it are dropped when they come due.
    void unregisterHandler(handler_id handlerID);

    // Starts the loop on a new thread with nice value |priority| (or runs it on the calling thread
    // until stop() when |runOnCallingThread|). INVALID_OPERATION when it is already running.
    status_t start(bool runOnCallingThread = false, bool canCallJava = false,
                   int32_t priority = PRIORITY_DEFAULT);
    // Ends the loop and drops the messages still queued (a sender waiting for a reply to one of
    // them gets -ENOENT). Waits for the thread unless called on it. Posts are refused until the
    // next start. INVALID_OPERATION when it was not running.
    status_t stop();

    // True on the loop's own thread.
    bool isOnLoopThread() const;

    static int64_t GetNowUs();

protected:
    ~ALooper() override;

private:
    friend class AMessage;
    struct Loop;

    status_t post(const sp<AMessage>& msg, int64_t delayUs);
    static void RunLoop(std::shared_ptr<Loop> loop, uint64_t generation, int32_t priority,
                        bool ownThread);
    // Takes the next due message of |generation|; null once that generation is over.
    static sp<AMessage> NextMessage(const std::shared_ptr<Loop>& loop, uint64_t generation);

    // The queue and run state live apart from the looper object, so that a loop thread still
    // inside a handler when the looper goes away never touches freed memory.
    std::shared_ptr<Loop> mLoop;
    std::thread mThread;

    mutable std::mutex mHandlersLock;
    std::map<handler_id, wp<AHandler>> mHandlers;
};

}  // namespace android
