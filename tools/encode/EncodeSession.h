// One component's life as a client drives it: listener, start, works with pictures in graphic
// blocks from a pool, end of stream, stop and release. Every wait is bounded.
#pragma once

#include "Picture.h"

#include <C2Component.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kyn::encode {

class EncodeSession {
public:
    enum class Event {
        kWork,     // a finished work was taken
        kError,    // the component reported an error; error() names it
        kTimeout,  // nothing came back within the time-out
    };

    // |timeout| bounds every wait for the component.
    EncodeSession(std::shared_ptr<C2Component> component, std::chrono::milliseconds timeout);
    ~EncodeSession();

    // Sets the listener, takes the graphic pool and starts the component.
    bool start(std::string* error);

    // Queues |picture| as work |index| at |timestampUs|, in a graphic block of |format| whose
    // usage adds |usage| (what the component asks for) to the CPU's writing.
    bool queuePicture(const Picture& picture, uint32_t format, uint64_t usage, uint64_t index,
                      int64_t timestampUs, std::string* error);
    // Queues the empty end-of-stream work |index|.
    bool queueEndOfStream(uint64_t index, int64_t timestampUs, std::string* error);

    // Waits for the next finished work or a component error, at most the session's time-out
    // (or |timeout| when given; zero does not wait).
    Event waitForWork(std::unique_ptr<C2Work>* work);
    Event waitForWork(std::unique_ptr<C2Work>* work, std::chrono::milliseconds timeout);
    const std::string& error() const { return mError; }
    // Works queued and not yet back (a work that comes back in several pieces is back with the
    // first).
    uint64_t worksInFlight() const;
    // The component reported an error, also one that came after the last wait; error() names it.
    bool failed();

    // Stops and releases the component, each call bounded by the time-out. False when the
    // component did not return in time; it is then left to the end of the process.
    bool stopAndRelease(std::string* error);
    // A stop or release that did not return in time was left running.
    bool abandoned() const { return mAbandoned; }

private:
    class Listener;
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::unique_ptr<C2Work>> done;
        bool failed = false;
        uint32_t errorCode = 0;
    };

    bool queue(std::unique_ptr<C2Work> work, std::string* error);

    std::shared_ptr<C2Component> mComponent;
    std::chrono::milliseconds mTimeout;
    std::shared_ptr<Shared> mShared;
    std::shared_ptr<Listener> mListener;
    std::shared_ptr<C2BlockPool> mPool;
    std::set<uint64_t> mPending;  // frame indices of the works queued and not yet back
    bool mStarted = false;
    bool mAbandoned = false;
    std::string mError;
};

}  // namespace kyn::encode
