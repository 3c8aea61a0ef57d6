/*
 * Runs messages on one thread in order of due time. post files a message in a time-sorted queue,
 * NextMessage waits until the first is due, and RunLoop delivers it, either on a thread of its own
 * or on the caller of start. The queue, the generation and the running state sit in a shared Loop
 * behind one lock; the handler table has another. stop retires the running generation and drops
 * what is queued, after which post refuses messages until the next start. Registering gives a
 * handler the id that messages are matched against.
 */
#include <media/stagefright/foundation/ALooper.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <vector>

#define LOG_TAG "ALooper"
#include <log/log.h>

#include <kynfoundation/LooperRecord.h>
#include <media/stagefright/foundation/AHandler.h>
#include <media/stagefright/foundation/AMessage.h>

namespace android {

using kyn::foundation::LooperEvent;
using kyn::foundation::LooperRecord;

// Shared by the looper and its thread, so a thread detached by stop can still use it after the
// ALooper itself is gone.
struct ALooper::Loop {
    std::mutex lock;
    std::condition_variable changed;
    std::string name = "ALooper";
    std::multimap<int64_t, sp<AMessage>> queue;  // by due time in microseconds
    // Each start begins a new generation; a thread runs only while its generation is current,
    // so a stop (or a restart) retires the thread that ran before.
    uint64_t generation = 0;
    bool running = false;
    bool stopped = false;  // stopped since its last start: posts are refused
    std::thread::id threadId;
};

namespace {

// Starts at 1 because id 0 marks a handler that is not registered.
std::atomic<ALooper::handler_id> gNextHandlerId{1};

}  // namespace

ALooper::ALooper() : mLoop(std::make_shared<Loop>()) {}

ALooper::~ALooper() { stop(); }

void ALooper::setName(const char* name) {
    std::lock_guard<std::mutex> lock(mLoop->lock);
    mLoop->name = name != nullptr ? name : "";
}

const char* ALooper::getName() const {
    std::lock_guard<std::mutex> lock(mLoop->lock);
    return mLoop->name.c_str();
}

// The monotonic clock keeps due times right when the wall clock is set. A reading of 2 s and
// 500000 ns gives 2000500.
int64_t ALooper::GetNowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

ALooper::handler_id ALooper::registerHandler(const sp<AHandler>& handler) {
    if (handler == nullptr || handler->id() != 0) {
        ALOGE("registerHandler: handler missing or already registered");
        return INVALID_OPERATION;
    }
    handler_id id = gNextHandlerId++;
    {
        std::lock_guard<std::mutex> lock(mHandlersLock);
        mHandlers[id] = handler;
    }
    handler->setID(id, this);
    LooperRecord::add(LooperEvent::Kind::kRegister, getName(), id);
    return id;
}

void ALooper::unregisterHandler(handler_id handlerID) {
    sp<AHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mHandlersLock);
        auto it = mHandlers.find(handlerID);
        if (it == mHandlers.end()) {
            ALOGW("unregisterHandler: handler %d is not registered with looper '%s'", handlerID,
                  getName());
            return;
        }
        handler = it->second.promote();
        mHandlers.erase(it);
    }
    // promote gives null once the handler has been destroyed, and then only the table entry needs
    // removing. For a live one, id 0 makes deliver drop its messages still in the queue.
    if (handler != nullptr) handler->setID(0, nullptr);
    LooperRecord::add(LooperEvent::Kind::kUnregister, getName(), handlerID);
}

sp<AMessage> ALooper::NextMessage(const std::shared_ptr<Loop>& loop, uint64_t generation) {
    std::unique_lock<std::mutex> lock(loop->lock);
    for (;;) {
        // Checked again after every wake-up, since stop may have retired this generation during
        // the wait. The null return ends RunLoop.
        if (loop->generation != generation) return nullptr;
        if (loop->queue.empty()) {
            loop->changed.wait(lock);
            continue;
        }
        auto first = loop->queue.begin();
        // Computed anew on each pass: a wait for a message due in 500 ms ends early when one due
        // in 10 ms is posted, and that one is then first.
        int64_t waitUs = first->first - ALooper::GetNowUs();
        if (waitUs > 0) {
            loop->changed.wait_for(lock, std::chrono::microseconds(waitUs));
            continue;
        }
        sp<AMessage> msg = first->second;
        loop->queue.erase(first);
        return msg;
    }
}

void ALooper::RunLoop(std::shared_ptr<Loop> loop, uint64_t generation, int32_t priority,
                      bool ownThread) {
    if (ownThread) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(loop->lock);
            // Known before the first message, so that a post-and-wait from a handler is caught.
            if (loop->generation == generation) loop->threadId = std::this_thread::get_id();
            name = loop->name.substr(0, 15);  // the kernel keeps 15 characters
        }
        pthread_setname_np(pthread_self(), name.c_str());
        // A negative nice value needs a privilege a host test may lack; the loop runs anyway.
        if (setpriority(PRIO_PROCESS, 0, priority) != 0) {
            ALOGV("looper '%s': priority %d not applied: %s", name.c_str(), priority,
                  strerror(errno));
        }
    }
    while (sp<AMessage> msg = NextMessage(loop, generation)) {
        // No loop lock is held here, so a handler may post to this looper or stop it.
        msg->deliver();
    }
}

status_t ALooper::start(bool runOnCallingThread, bool /*canCallJava*/, int32_t priority) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mLoop->lock);
        if (mLoop->running) return INVALID_OPERATION;
        mLoop->running = true;
        mLoop->stopped = false;
        generation = ++mLoop->generation;
    }
    LooperRecord::add(LooperEvent::Kind::kStart, getName(), priority);
    if (runOnCallingThread) {
        {
            std::lock_guard<std::mutex> lock(mLoop->lock);
            mLoop->threadId = std::this_thread::get_id();
        }
        // Blocks until stop is called from a handler or another thread.
        RunLoop(mLoop, generation, priority, false);
        return OK;
    }
    if (mThread.joinable()) mThread.join();  // a thread retired by a stop on itself
    mThread = std::thread(RunLoop, mLoop, generation, priority, true);
    return OK;
}

status_t ALooper::stop() {
    std::multimap<int64_t, sp<AMessage>> dropped;
    bool wasRunning;
    bool onLoopThread;
    {
        std::lock_guard<std::mutex> lock(mLoop->lock);
        wasRunning = mLoop->running;
        onLoopThread = wasRunning && mLoop->threadId == std::this_thread::get_id();
        if (wasRunning) {
            mLoop->running = false;
            mLoop->stopped = true;
            // The old thread sees the changed number in NextMessage and leaves its loop, even when
            // a new start has set running again.
            ++mLoop->generation;
            mLoop->threadId = std::thread::id();
            // Taken out under the lock but released after it, because destroying a message may run
            // code that calls this looper.
            dropped.swap(mLoop->queue);
        }
    }
    LooperRecord::add(LooperEvent::Kind::kStop, getName(), wasRunning ? 1 : 0);
    if (!wasRunning) return INVALID_OPERATION;
    mLoop->changed.notify_all();
    if (mThread.joinable()) {
        // Joining here would have the thread wait for itself.
        if (onLoopThread) {
            mThread.detach();  // it ends by itself when the current message returns
        } else {
            mThread.join();
        }
    }
    // Dropping the messages' reply tokens releases the senders that wait for them.
    for (auto& entry : dropped) entry.second->mReplyToken.clear();
    dropped.clear();
    return OK;
}

bool ALooper::isOnLoopThread() const {
    std::lock_guard<std::mutex> lock(mLoop->lock);
    return mLoop->running && mLoop->threadId == std::this_thread::get_id();
}

status_t ALooper::post(const sp<AMessage>& msg, int64_t delayUs) {
    {
        std::lock_guard<std::mutex> lock(mLoop->lock);
        // stopped is false until the first stop, so messages posted before the first start are
        // kept and run once it starts.
        if (mLoop->stopped) return -ENOENT;
        int64_t whenUs = GetNowUs() + (delayUs > 0 ? delayUs : 0);
        mLoop->queue.emplace(whenUs, msg);  // after any message due at the same time
    }
    mLoop->changed.notify_all();
    return OK;
}

}  // namespace android
