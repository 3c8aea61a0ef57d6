// A fence: signals when the memory it guards is ready. An empty fence is always ready.
#pragma once

#include <C2.h>

#include <cstdint>
#include <memory>

class C2Fence {
public:
    // What a fence waits on; empty for an already signalled fence.
    class Impl {
    public:
        virtual ~Impl() = default;
        virtual c2_status_t wait(c2_nsecs_t timeoutNs) = 0;
        virtual bool ready() const = 0;
        // A duplicate of the fence's descriptor (the caller owns it), or -1.
        virtual int dup() const = 0;
    };

    C2Fence() = default;
    explicit C2Fence(std::shared_ptr<Impl> impl) : mImpl(std::move(impl)) {}

    // C2_OK when signalled within |timeoutNs| (negative: wait for ever), C2_TIMED_OUT when not,
    // C2_CORRUPTED when the wait itself failed.
    c2_status_t wait(c2_nsecs_t timeoutNs) const { return mImpl ? mImpl->wait(timeoutNs) : C2_OK; }
    bool ready() const { return !mImpl || mImpl->ready(); }
    // True for a fence that has something to wait on.
    bool valid() const { return mImpl != nullptr; }
    int dup() const { return mImpl ? mImpl->dup() : -1; }

private:
    std::shared_ptr<Impl> mImpl;
};

// Makes fences over sync file descriptors.
class _C2FenceFactory {
public:
    // A fence that is signalled when |fd| becomes readable; takes ownership of |fd|. A negative
    // descriptor gives an empty (signalled) fence.
    static C2Fence CreateSyncFence(int fd);
};
