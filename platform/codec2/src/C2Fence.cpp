#include <C2Fence.h>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace {

// A fence over a descriptor that becomes readable when signalled (a sync file, an eventfd, the
// read end of a pipe).
class SyncFence : public C2Fence::Impl {
public:
    explicit SyncFence(int fd) : mFd(fd) {}
    ~SyncFence() override { close(mFd); }

    c2_status_t wait(c2_nsecs_t timeoutNs) override {
        const int timeoutMs =
                timeoutNs < 0 ? -1 : int(std::min<int64_t>(timeoutNs / 1000000, 1 << 30));
        pollfd pfd{mFd, POLLIN, 0};
        int ret;
        do {
            ret = poll(&pfd, 1, timeoutMs);
        } while (ret < 0 && errno == EINTR);
        if (ret < 0 || (pfd.revents & (POLLERR | POLLNVAL))) return C2_CORRUPTED;
        return ret == 0 ? C2_TIMED_OUT : C2_OK;
    }

    bool ready() const override {
        pollfd pfd{mFd, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
    }

    int dup() const override { return ::dup(mFd); }

private:
    int mFd;
};

}  // namespace

C2Fence _C2FenceFactory::CreateSyncFence(int fd) {
    if (fd < 0) return C2Fence();
    return C2Fence(std::make_shared<SyncFence>(fd));
}
