/*
 * Turns a one-byte message on a socket pair into a fence that can be waited on many times.
 * SignalFence writes the status byte at one end; sync_wait polls the other and peeks at the byte
 * without consuming it, so duplicates and later waiters read the same answer. A signaller closed
 * without a byte reads as end of stream, which becomes EIO.
 */
#include <sync/sync.h>

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <kynsync/Fence.h>

namespace {

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Status bytes a host fence carries once signalled.
constexpr char kSignalled = 0;
constexpr char kSignalledWithError = 1;

}  // namespace

extern "C" int sync_wait(int fd, int timeout) {
    // poll skips negative descriptors, so an unlimited wait on one would never end.
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    const int64_t deadline = timeout >= 0 ? NowMs() + timeout : -1;
    pollfd pfd{fd, POLLIN, 0};
    for (;;) {
        int waitMs = -1;
        if (deadline >= 0) {
            // Recomputed after each interrupted poll: with a timeout of 100, an interruption at 40
            // ms leaves 60.
            int64_t left = deadline - NowMs();
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = poll(&pfd, 1, waitMs);
        if (ready < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = ETIME;
            return -1;
        }
        break;
    }
    if (pfd.revents & POLLNVAL) {
        errno = EINVAL;
        return -1;
    }
    // A host fence tells its status in one byte; other readable descriptors count as signalled.
    char status = kSignalled;
    ssize_t got = recv(fd, &status, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno == ENOTSOCK) {
        // An empty pipe whose writer has closed reports a hang-up without POLLIN, which does not
        // count as a signal.
        if ((pfd.revents & POLLIN) == 0) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    if (got == 1 && status == kSignalled) return 0;
    errno = got < 0 && errno != EAGAIN ? errno : EIO;
    return -1;
}

namespace kyn::sync {

bool CreateFence(FencePair* out) {
    int fds[2];
    if (out == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    out->fence.reset(fds[0]);
    out->signaller.reset(fds[1]);
    shutdown(fds[0], SHUT_WR);  // the fence side only ever reads
    return true;
}

// A second signal queues behind the first byte, so the first status stands.
bool SignalFence(int signaller, bool withError) {
    const char status = withError ? kSignalledWithError : kSignalled;
    for (;;) {
        ssize_t written = write(signaller, &status, 1);
        if (written == 1) return true;
        if (written < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace kyn::sync
