/*
 * Drives one component from a client's side: start sets the listener and takes the pool, the queue
 * methods turn pictures into works, waitForWork hands finished works back, and stopAndRelease ends
 * the component. The component's callbacks and the waiting caller meet only in the shared state, a
 * queue of finished works and an error flag under one mutex with one condition variable. The set
 * of pending indices and the error text belong to the calling side and are not guarded against
 * concurrent callers, so one thread should make the calls.
 */
#include "EncodeSession.h"

#include "GraphicCopy.h"

#include <C2PlatformSupport.h>

#include <future>
#include <thread>

namespace kyn::encode {
namespace {

// The number is printed beside the name because a code without a name shows only as "(unknown)".
std::string ErrorText(uint32_t errorCode) {
    return "the component reported error " +
           std::string(asString(c2_status_t(errorCode), "(unknown)")) + " (" +
           std::to_string(errorCode) + ")";
}

}  // namespace

// Hands finished works and errors to the session's waiting thread; never blocks the component.
class EncodeSession::Listener : public C2Component::Listener {
public:
    explicit Listener(std::shared_ptr<Shared> shared) : mShared(std::move(shared)) {}

    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> workItems) override {
        // The callback only moves pointers while it holds the lock, and the works keep the order
        // in which the component returned them.
        std::lock_guard<std::mutex> lock(mShared->lock);
        for (std::unique_ptr<C2Work>& work : workItems) mShared->done.push_back(std::move(work));
        mShared->changed.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t errorCode) override {
        std::lock_guard<std::mutex> lock(mShared->lock);
        // The first error code is kept, as later ones are often its consequences. The flag is not
        // cleared again, so a failed session stays failed.
        if (!mShared->failed) {
            mShared->failed = true;
            mShared->errorCode = errorCode;
        }
        mShared->changed.notify_all();
    }

private:
    // Shared ownership keeps the mutex and the queue alive for a callback that arrives after the
    // session is gone.
    std::shared_ptr<Shared> mShared;
};

// The members are initialised in the order the class declares them, so mShared must stay declared
// before mListener, which copies it.
EncodeSession::EncodeSession(std::shared_ptr<C2Component> component,
                             std::chrono::milliseconds timeout)
    : mComponent(std::move(component)),
      mTimeout(timeout),
      mShared(std::make_shared<Shared>()),
      mListener(std::make_shared<Listener>(mShared)) {}

// Does not stop or release the component; the owner has to call stopAndRelease before letting the
// session go.
EncodeSession::~EncodeSession() = default;

bool EncodeSession::start(std::string* error) {
    // The listener is in place before the component starts, so that no early work or error is
    // lost.
    c2_status_t status = mComponent->setListener_vb(mListener, C2_MAY_BLOCK);
    if (status != C2_OK) {
        *error = std::string("setListener_vb failed: ") + asString(status);
        return false;
    }
    status = android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, mComponent, &mPool);
    if (status != C2_OK) {
        *error = std::string("no graphic block pool: ") + asString(status);
        return false;
    }
    status = mComponent->start();
    if (status != C2_OK) {
        *error = std::string("start failed: ") + asString(status);
        return false;
    }
    // Set only after a successful start: stopAndRelease skips stop for a component that never ran
    // but still releases it.
    mStarted = true;
    return true;
}

bool EncodeSession::queuePicture(const Picture& picture, uint32_t format, uint64_t usage,
                                 uint64_t index, int64_t timestampUs, std::string* error) {
    std::shared_ptr<C2GraphicBlock> block;
    const C2MemoryUsage blockUsage(usage | C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);
    c2_status_t status =
            mPool->fetchGraphicBlock(picture.width, picture.height, format, blockUsage, &block);
    if (status != C2_OK || !block) {
        *error = "no graphic block for picture " + std::to_string(index + 1) + ": " +
                 asString(status);
        return false;
    }
    {
        // The view lives in a scope of its own, so it is gone before the block is shared with the
        // component. A failed mapping is caught before CopyToView looks at the layout.
        C2GraphicView view = block->map().get();
        status = view.error() != C2_OK ? view.error() : CopyToView(picture, &view);
        if (status != C2_OK) {
            *error = "cannot write picture " + std::to_string(index + 1) +
                     " into its graphic block: " + asString(status);
            return false;
        }
    }
    auto work = std::make_unique<C2Work>();
    work->input.flags = C2FrameData::flags_t(0);
    work->input.ordinal.timestamp = uint64_t(timestampUs);
    // This index identifies the work when it comes back, so each queued work needs its own.
    // Messages count from one: index 0 is picture 1.
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.customOrdinal = uint64_t(timestampUs);
    // The empty fence fits because the picture has been written completely by now; the component
    // has nothing to wait for.
    work->input.buffers.push_back(
            C2Buffer::CreateGraphicBuffer(block->share(block->crop(), C2Fence())));
    return queue(std::move(work), error);
}

bool EncodeSession::queueEndOfStream(uint64_t index, int64_t timestampUs, std::string* error) {
    auto work = std::make_unique<C2Work>();
    work->input.flags = C2FrameData::FLAG_END_OF_STREAM;
    work->input.ordinal.timestamp = uint64_t(timestampUs);
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.customOrdinal = uint64_t(timestampUs);
    return queue(std::move(work), error);
}

bool EncodeSession::queue(std::unique_ptr<C2Work> work, std::string* error) {
    work->worklets.emplace_back(new C2Worklet);
    // Read before the move below, which leaves the work pointer null.
    const uint64_t frameIndex = work->input.ordinal.frameIndex.peekull();
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(std::move(work));
    const c2_status_t status = mComponent->queue_nb(&items);
    // A work still in the list was not taken by the component, so it must not be counted as
    // pending.
    if (status != C2_OK || !items.empty()) {
        *error = std::string("queue_nb failed: ") + asString(status);
        return false;
    }
    // Inserting after queue_nb loses nothing even if the work is already finished: it stays in the
    // shared queue until this same caller takes it with waitForWork.
    mPending.insert(frameIndex);
    return true;
}

EncodeSession::Event EncodeSession::waitForWork(std::unique_ptr<C2Work>* work) {
    return waitForWork(work, mTimeout);
}

EncodeSession::Event EncodeSession::waitForWork(std::unique_ptr<C2Work>* work,
                                                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mShared->lock);
    // The predicate absorbs spurious wake-ups and is tested before sleeping, so a zero time-out is
    // a plain poll.
    const bool woken = mShared->changed.wait_for(
            lock, timeout, [this] { return mShared->failed || !mShared->done.empty(); });
    // Finished works go out before an error is reported. With two works left when the component
    // fails, two calls return kWork and the third returns kError.
    if (!mShared->done.empty()) {
        *work = std::move(mShared->done.front());
        mShared->done.pop_front();
        // A work comes back once; further works with its index carry more of its output.
        mPending.erase((*work)->input.ordinal.frameIndex.peekull());
        return Event::kWork;
    }
    if (woken && mShared->failed) {
        mError = ErrorText(mShared->errorCode);
        return Event::kError;
    }
    return Event::kTimeout;
}

uint64_t EncodeSession::worksInFlight() const { return mPending.size(); }

bool EncodeSession::failed() {
    std::lock_guard<std::mutex> lock(mShared->lock);
    if (!mShared->failed) return false;
    mError = ErrorText(mShared->errorCode);
    return true;
}

bool EncodeSession::stopAndRelease(std::string* error) {
    // After an abandoned call the component may still be busy in it, so no further call is made.
    if (mAbandoned) return false;
    // Each call runs on a thread of its own, so that a component that never returns cannot
    // hold the program; such a thread is left behind with its own reference to the component.
    auto bounded = [this, error](const char* name, c2_status_t (C2Component::*call)()) {
        // The task captures its own pointer to the component and not the session, which may be
        // destroyed while the thread still runs.
        std::shared_ptr<C2Component> component = mComponent;
        auto task = std::make_shared<std::packaged_task<c2_status_t()>>(
                [component, call] { return (component.get()->*call)(); });
        std::future<c2_status_t> result = task->get_future();
        // A detached thread with a packaged_task lets the future go without waiting; the future of
        // std::async would block in its destructor until the call returned.
        std::thread([task] { (*task)(); }).detach();
        if (result.wait_for(mTimeout) != std::future_status::ready) {
            *error = std::string(name) + " did not return within " +
                     std::to_string(mTimeout.count() / 1000) + " s";
            mAbandoned = true;
            return false;
        }
        const c2_status_t status = result.get();
        if (status != C2_OK) {
            *error = std::string(name) + " failed: " + asString(status);
            return false;
        }
        return true;
    };
    bool stopped = true;
    if (mStarted) {
        stopped = bounded("stop", &C2Component::stop);
        // A stop that hangs rules out release, but a stop that returns with an error does not.
        if (mAbandoned) return false;
        mStarted = false;
    }
    const std::string stopError = stopped ? "" : *error;
    const bool released = bounded("release", &C2Component::release);
    if (!stopped) *error = stopError;  // the first failure is the one to report
    return stopped && released;
}

}  // namespace kyn::encode
