// Routes the process's open, close, ioctl and poll calls (and the variants the C library
// and its fortified headers use) to the simulated nodes; every other call goes on to the
// next definition (the C library, or a sanitizer's interceptor in front of it).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include <vcodec/v4l2/KynVideoDev.h>

#include "DeviceFiles.h"
#include "DriverState.h"
#include "InterposeFiles.h"
#include "MediaDevice.h"
#include "NodeContext.h"

using kyn::vcodec_driver::DriverLock;
using kyn::vcodec_driver::DriverState;
using kyn::vcodec_driver::hasMediaDevice;
using kyn::vcodec_driver::MediaDevice;
using kyn::vcodec_driver::mediaNumber;
using kyn::vcodec_driver::NodeContext;
using kyn::vcodec_driver::nodeNumber;
using kyn::vcodec_driver::NodeSpec;
using kyn::vcodec_driver::openSysfs;
using kyn::vcodec_driver::Request;

namespace {

// Finds the definition of |name| that comes after this library in the search order, which keeps a
// wrapper from calling itself. The result is null when there is none, and the cast is unchecked,
// so |Fn| has to match the real signature.
template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using PollFn = int (*)(struct pollfd*, nfds_t, int);

// The function-local static is initialised once, even when several threads make the first call
// together.
CloseFn realClose() {
    static CloseFn fn = next<CloseFn>("close");
    return fn;
}
IoctlFn realIoctl() {
    static IoctlFn fn = next<IoctlFn>("ioctl");
    return fn;
}
// nodePoll waits through this pointer, so its inner wait does not come back into the poll defined
// below.
PollFn realPoll() {
    static PollFn fn = next<PollFn>("poll");
    return fn;
}

// Opens the media device of a codec node: -2 when there is none.
int openMedia(int node, int flags) {
    auto& s = DriverState::get();
    DriverLock l(s);
    const NodeSpec* spec = s.spec(node);
    if (!spec || !hasMediaDevice(spec->driver)) return -2;
    // A real eventfd reserves a descriptor number that nothing else in the process can get while
    // it is open.
    const int fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) return -1;
    // The last argument tells whether the driver's name begins with the decoder driver's name;
    // rfind from position 0 is a prefix test.
    s.mediaContexts[fd] = std::make_shared<MediaDevice>(
            node, spec->driver, spec->driver.rfind(KYN_VCODEC_DEC_DRIVER_NAME, 0) == 0);
    s.mediaFds.add(fd);
    return fd;
}

// Opens a simulated node, its media device or one of its sysfs attributes. Returns -2 when
// the path is not ours.
int openNode(const char* path, int flags) {
    // The path is tried as a media device, then as a node, then as a sysfs entry. openMedia and
    // openSysfs take the driver lock themselves, so both are called before it is taken here.
    const int media = mediaNumber(path);
    if (media >= 0) return openMedia(media, flags);
    const int node = nodeNumber(path);
    if (node < 0) return openSysfs(path, flags);
    auto& s = DriverState::get();
    DriverLock l(s);
    const NodeSpec* spec = nullptr;
    for (const auto& n : s.nodes)
        if (n.index == node) spec = &n;
    if (!spec) {
        // An unlisted node either goes on to the C library, unrecorded, or is reported as missing
        // even if the machine has a real device of that number.
        if (!s.hideUnlisted) return -2;
        DriverState::record(s.openAttempts, node);
        errno = ENOENT;
        return -1;
    }
    DriverState::record(s.openAttempts, node);
    // The attempt is recorded before the fault is applied, so an open that fails on purpose still
    // counts.
    if (spec->fault == NodeSpec::Fault::OpenFails) {
        errno = EACCES;
        return -1;
    }
    // The node's descriptor is a real eventfd, so that it closes like any descriptor.
    // It never blocks (a read fails at once); whether the node's own calls block follows |flags|.
    const int fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) return -1;
    s.contexts[fd] =
            std::make_shared<NodeContext>(s, fd, node, spec->driver, !(flags & O_NONBLOCK));
    // Kept beside the contexts map because anyNode, nodeMmap and isNode look a descriptor up here
    // without taking the driver lock.
    s.nodeFds.add(fd);
    return fd;
}

// Picks the field that tells apart two calls of the same request, such as the buffer type, the
// control id or the command. nodeIoctl uses it to match injected faults and stores it with the
// recorded request. A null argument gives 0.
uint32_t requestKey(unsigned long request, void* arg) {
    if (!arg) return 0;
    switch (request) {
        case VIDIOC_S_FMT:
        case VIDIOC_G_FMT: return static_cast<v4l2_format*>(arg)->type;
        case VIDIOC_REQBUFS: return static_cast<v4l2_requestbuffers*>(arg)->type;
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: return static_cast<v4l2_buffer*>(arg)->type;
        case VIDIOC_STREAMON:
        // These two requests take a pointer to a bare buffer type, not to a structure.
        case VIDIOC_STREAMOFF: return *static_cast<uint32_t*>(arg);
        case VIDIOC_S_CTRL:
        case VIDIOC_G_CTRL: return static_cast<v4l2_control*>(arg)->id;
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_G_EXT_CTRLS: {
            auto* c = static_cast<v4l2_ext_controls*>(arg);
            // Only the first control of the list counts; an empty list gives 0.
            return c->count && c->controls ? c->controls[0].id : 0;
        }
        case VIDIOC_SUBSCRIBE_EVENT: return static_cast<v4l2_event_subscription*>(arg)->type;
        case VIDIOC_ENCODER_CMD: return static_cast<v4l2_encoder_cmd*>(arg)->cmd;
        case VIDIOC_DECODER_CMD: return static_cast<v4l2_decoder_cmd*>(arg)->cmd;
        case VIDIOC_S_SELECTION: return static_cast<v4l2_selection*>(arg)->type;
        case VIDIOC_S_PARM:
        case VIDIOC_G_PARM: return static_cast<v4l2_streamparm*>(arg)->type;
        case VIDIOC_ENUM_FMT: return static_cast<v4l2_fmtdesc*>(arg)->type;
        case VIDIOC_ENUM_FRAMESIZES: return static_cast<v4l2_frmsizeenum*>(arg)->pixel_format;
        default: return 0;
    }
}

// Answers an ioctl on a node or a media device. Returns -2 when |fd| is neither.
int nodeIoctl(int fd, unsigned long request, void* arg) {
    auto& s = DriverState::get();
    // Asked before the driver lock is taken, so that ioctls on other descriptors do not wait for
    // it.
    if (!s.isOurs(fd)) return -2;
    DriverLock l(s);
    auto media = s.mediaContexts.find(fd);
    if (media != s.mediaContexts.end()) {
        // The handlers return 0 or an errno value; it is turned into -1 and errno here. Media
        // requests are recorded with key 0 and take part in neither fault injection nor answer
        // alterations.
        const int err = media->second->ioctl(request, arg);
        DriverState::record(s.requests, Request{request, 0, err});
        if (err == 0) return 0;
        errno = err;
        return -1;
    }
    auto ctx = s.context(fd);
    // The descriptor may have been closed between the check above and the lock; the call then goes
    // on to the real ioctl.
    if (!ctx) return -2;
    const uint32_t key = requestKey(request, arg);
    // An injected error replaces the node's own answer: the context does not see the request, but
    // it is still recorded below.
    int err = s.takeFault(request, key);
    // ENOTTY is what a descriptor that knows no such ioctl answers, so the client sees something
    // that is not a video device.
    if (err == 0 && request == VIDIOC_QUERYCAP) {
        for (const auto& n : s.nodes)
            if (n.index == ctx->node() && n.fault == NodeSpec::Fault::QueryCapFails) err = ENOTTY;
    }
    // Recorded before the context runs, because VIDIOC_S_FMT is read and written through the same
    // structure; the record keeps what the client asked for, not what it was given.
    if (err == 0 && request == VIDIOC_S_FMT && arg)
        DriverState::record(s.formatsSet, *static_cast<v4l2_format*>(arg));
    if (err == 0) err = ctx->ioctl(request, arg);
    if (err == 0) {
        // Runs only after success, on the argument the context has filled in, so the client
        // receives the altered answer.
        auto alter = s.answerAlterations.find(request);
        if (alter != s.answerAlterations.end()) alter->second(arg);
    }
    DriverState::record(s.requests, Request{request, key, err});
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);

// Looked up without a static guard: the thread sanitizer's start-up maps memory through
// here before it can run the guard's interceptor.
std::atomic<MmapFn> realMmapFn{nullptr};

// Two threads may both find null and look the name up; they then store the same pointer. The
// release store pairs with the acquire load above.
MmapFn realMmap() {
    MmapFn fn = realMmapFn.load(std::memory_order_acquire);
    if (!fn) {
        fn = next<MmapFn>("mmap");
        realMmapFn.store(fn, std::memory_order_release);
    }
    return fn;
}

// mmap() of a node maps the MMAP buffer plane its offset names. Returns false when |fd| is
// not a node.
bool nodeMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset, void** out) {
    auto& s = DriverState::get();
    // Comes before the lock because mappings of ordinary files pass through here too.
    if (!s.nodeFds.contains(fd)) return false;
    DriverLock l(s);
    auto ctx = s.context(fd);
    if (!ctx) return false;
    // Stands for a private mapping or a negative offset, the two cases in which mappable is not
    // asked.
    int err = EINVAL;
    // Buffer memory is shared with the driver: a private mapping would not see its writes.
    const int memory = (flags & MAP_SHARED) && offset >= 0
                               ? ctx->mappable(static_cast<uint64_t>(offset), length, &err)
                               : -1;
    if (memory < 0) {
        errno = err;
        *out = MAP_FAILED;
        // True even though the mapping failed: the caller has to return MAP_FAILED and must not go
        // on to map the eventfd itself.
        return true;
    }
    *out = realMmap()(addr, length, prot, flags, memory, 0);
    // The mapping starts at 0 of the plane's own memory descriptor, since the caller's offset only
    // chose the plane. If the real mmap fails, its MAP_FAILED and errno reach the client
    // unchanged.
    return true;
}

// One node is enough to send the whole set to nodePoll, which serves the ordinary descriptors in
// it as well.
bool anyNode(struct pollfd* fds, nfds_t n) {
    const auto& nodeFds = DriverState::get().nodeFds;
    for (nfds_t i = 0; i < n; ++i)
        if (nodeFds.contains(fds[i].fd)) return true;
    return false;
}

// The monotonic clock keeps a change of the wall clock from moving a poll deadline.
int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll() over a set that holds at least one node: the node's readiness comes from its
// state; its descriptor (an eventfd written on every change) wakes the wait.
int nodePoll(struct pollfd* fds, nfds_t n, int timeoutMs) {
    auto& s = DriverState::get();
    {
        // Scripted outcomes are used up one per call, failures before time-outs: with one of each
        // set, the first call returns -1 and the second 0. A scripted time-out returns at once,
        // whatever |timeoutMs| says. The lock ends with this block, so it is not held during the
        // wait.
        DriverLock l(s);
        ++s.pollCalls;
        if (s.pollFailures > 0) {
            --s.pollFailures;
            errno = s.pollErrno;
            return -1;
        }
        if (s.pollTimeOuts > 0) {
            --s.pollTimeOuts;
            for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
            return 0;
        }
    }
    // A working copy for the real poll: node entries are replaced by their wake descriptors below,
    // while the caller's array keeps the descriptors and events it came with.
    std::vector<struct pollfd> real(fds, fds + n);
    std::vector<bool> isNode(n, false);
    // A fixed end time, so that wake-ups do not lengthen the wait: with 100 ms asked and a wake
    // after 30 ms that brings nothing of interest, the next wait is 70 ms. A negative timeout has
    // no deadline.
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        int ready = 0;
        {
            DriverLock l(s);
            for (nfds_t i = 0; i < n; ++i) {
                auto ctx = s.context(fds[i].fd);
                isNode[i] = ctx != nullptr;
                fds[i].revents = 0;
                if (!ctx) continue;
                uint64_t drained = 0;
                // Emptied before the readiness is read. A change that comes later writes the
                // eventfd again and ends the wait; in the opposite order that wake-up could be
                // swallowed.
                while (read(ctx->wakeFd(), &drained, sizeof(drained)) > 0) {
                }
                // POLLERR and POLLHUP pass even when they were not asked for, as poll() defines
                // them.
                fds[i].revents = static_cast<short>(ctx->readiness(fds[i].events) &
                                                    (fds[i].events | POLLERR | POLLHUP));
                if (fds[i].revents) ++ready;
                real[i] = {ctx->wakeFd(), POLLIN, 0};
            }
        }
        int wait = 0;
        // With a node already ready the real poll still runs, but with a wait of 0, to collect the
        // state of the other descriptors.
        if (ready == 0) {
            // Held at 0 or above, because a negative value would make the real poll wait without
            // end.
            wait = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
        }
        // Called without the driver lock, so that other threads can change a node's state and wake
        // this wait.
        const int r = realPoll()(real.data(), n, wait);
        if (r < 0) return -1;
        for (nfds_t i = 0; i < n; ++i) {
            // For a node the real result only says that its eventfd was written; its revents were
            // set from its readiness above.
            if (isNode[i]) continue;
            fds[i].revents = real[i].revents;
            if (fds[i].revents) ++ready;
        }
        if (ready > 0) return ready;
        if (r == 0 && deadline >= 0 && nowMs() >= deadline) return 0;
        // A node woke the wait: look at its readiness again.
    }
}

// select() over a set that holds a node, answered through the node's poll.
int nodeSelect(int nfds, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, int timeoutMs) {
    std::vector<struct pollfd> fds;
    // FD_ISSET is defined only for descriptors below FD_SETSIZE, whatever |nfds| says.
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
        short events = 0;
        if (readFds && FD_ISSET(fd, readFds)) events |= POLLIN;
        if (writeFds && FD_ISSET(fd, writeFds)) events |= POLLOUT;
        if (exceptFds && FD_ISSET(fd, exceptFds)) events |= POLLPRI;
        // A descriptor in several sets becomes one entry with the events combined; the sets are
        // split again after the poll.
        if (events) fds.push_back({fd, events, 0});
    }
    const int r = nodePoll(fds.data(), fds.size(), timeoutMs);
    if (r < 0) return -1;
    // The sets are both input and output. They are cleared only once the poll has succeeded, so an
    // error leaves them as the caller passed them, and what was asked now lives in |fds|.
    if (readFds) FD_ZERO(readFds);
    if (writeFds) FD_ZERO(writeFds);
    if (exceptFds) FD_ZERO(exceptFds);
    // Counts bits, not descriptors: one that is both readable and writable adds 2, as select()
    // counts.
    int ready = 0;
    for (const auto& p : fds) {
        // An error wakes both readers and writers, as the kernel's select() reports it.
        if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            FD_SET(p.fd, readFds);
            ++ready;
        }
        if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR))) {
            FD_SET(p.fd, writeFds);
            ++ready;
        }
        // V4L2 signals a pending event with POLLPRI, which select() shows in the exception set. An
        // event bit in p.events means that the matching set was given, so none of these FD_SET
        // calls sees a null set.
        if ((p.events & POLLPRI) && (p.revents & POLLPRI)) {
            FD_SET(p.fd, exceptFds);
            ++ready;
        }
    }
    return ready;
}

// Goes through the open nodes rather than the bits of the sets. The range test comes first because
// FD_ISSET must not look beyond the set.
bool anyNodeIn(int nfds, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds) {
    return DriverState::get().nodeFds.any([&](int fd) {
        if (fd >= nfds || fd >= FD_SETSIZE) return false;
        return (readFds && FD_ISSET(fd, readFds)) || (writeFds && FD_ISSET(fd, writeFds)) ||
               (exceptFds && FD_ISSET(fd, exceptFds));
    });
}

// Nodes added to an epoll set: the kernel's epoll cannot see a node's readiness, so waits
// on a set that holds one are answered through the node's poll (level-triggered).
struct EpollNode {
    int fd;
    uint32_t events;
    // The caller's own value, handed back untouched by nodeEpollWait.
    epoll_data_t data;
};

// Guards epollNodes(). It is not held together with the driver lock anywhere here, so the two need
// no order.
std::mutex gEpollLock;
// Keyed by the epoll descriptor. As the map is not destroyed, a close() made while the process
// exits still finds it.
std::map<int, std::vector<EpollNode>>& epollNodes() {
    static auto* map = new std::map<int, std::vector<EpollNode>>();  // never destroyed
    return *map;
}

bool isNode(int fd) { return DriverState::get().nodeFds.contains(fd); }

// Returns 0 or an errno value, which epoll_ctl turns into -1 and errno. The errors for adding
// twice or changing an absent entry are those of the kernel's epoll_ctl.
int nodeEpollCtl(int epfd, int op, int fd, const struct epoll_event* event) {
    std::lock_guard<std::mutex> l(gEpollLock);
    // Creates an empty list for a new |epfd| even when the operation then fails; nodeEpollWait
    // treats an empty list like none.
    auto& list = epollNodes()[epfd];
    auto it =
            std::find_if(list.begin(), list.end(), [fd](const EpollNode& n) { return n.fd == fd; });
    switch (op) {
        case EPOLL_CTL_ADD:
            if (it != list.end()) return EEXIST;
            if (!event) return EFAULT;
            list.push_back({fd, event->events, event->data});
            return 0;
        case EPOLL_CTL_MOD:
            if (it == list.end()) return ENOENT;
            if (!event) return EFAULT;
            it->events = event->events;
            it->data = event->data;
            return 0;
        case EPOLL_CTL_DEL:
            if (it == list.end()) return ENOENT;
            list.erase(it);
            return 0;
        default: return EINVAL;
    }
}

using EpollWaitFn = int (*)(int, struct epoll_event*, int, int);

EpollWaitFn realEpollWait() {
    static EpollWaitFn fn = next<EpollWaitFn>("epoll_wait");
    return fn;
}

// -2 when |epfd| holds no node.
int nodeEpollWait(int epfd, struct epoll_event* events, int max, int timeoutMs) {
    std::vector<EpollNode> nodes;
    {
        std::lock_guard<std::mutex> l(gEpollLock);
        auto it = epollNodes().find(epfd);
        if (it == epollNodes().end() || it->second.empty()) return -2;
        // Copied so that the lock is free during the wait; a node added meanwhile is seen by the
        // next call.
        nodes = it->second;
    }
    if (max <= 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<struct pollfd> fds;
    // The low bits of the epoll events have the same values as poll's, EPOLLIN being POLLIN. The
    // mask drops the high flags, such as EPOLLET and EPOLLONESHOT, which poll does not know.
    for (const auto& n : nodes) fds.push_back({n.fd, static_cast<short>(n.events & 0xffff), 0});
    // An epoll descriptor can itself be polled, and reads as readable when something in its set is
    // ready.
    fds.push_back({epfd, POLLIN, 0});  // the set's other descriptors
    // This is the poll defined below, so the nodes are answered by nodePoll, and its call count
    // and scripted outcomes apply to epoll waits too.
    if (poll(fds.data(), fds.size(), timeoutMs) < 0) return -1;
    int ready = 0;
    // Entry i of |fds| belongs to node i, as both were filled in the same order. Ready nodes
    // beyond |max| are reported by a later call, since readiness is looked up afresh each time.
    for (size_t i = 0; i < nodes.size() && ready < max; ++i) {
        if (!fds[i].revents) continue;
        events[ready].events = static_cast<uint32_t>(fds[i].revents);
        events[ready].data = nodes[i].data;
        ++ready;
    }
    if ((fds.back().revents & POLLIN) && ready < max) {
        // Does not wait, as poll has already done so, and fills only the room the nodes left. If
        // it fails, the nodes found so far are still returned.
        const int more = realEpollWait()(epfd, events + ready, max - ready, 0);
        if (more > 0) ready += more;
    }
    return ready;
}

// |fd| may be an epoll set or a member of one, so both roles are cleared. Descriptor numbers are
// reused, and an entry left behind would attach itself to the next file with this number.
void forgetEpoll(int fd) {
    std::lock_guard<std::mutex> l(gEpollLock);
    epollNodes().erase(fd);
    for (auto& [epfd, list] : epollNodes())
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [fd](const EpollNode& n) { return n.fd == fd; }),
                   list.end());
}

// A null time means no limit, which is -1 for poll; 1 s and 500000000 ns give 1500.
int timeoutOf(const struct timespec* t) {
    if (!t) return -1;
    return static_cast<int>(t->tv_sec * 1000 + t->tv_nsec / 1000000);
}

}  // namespace

extern "C" {

// Fortified headers turn some open and poll calls into calls of these names, which would miss the
// wrappers for open and poll. They are declared here because the system headers do so only when
// fortification is on.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t fdslen);
int __ppoll_chk(struct pollfd* fds, nfds_t n, const struct timespec* t, const sigset_t* mask,
                size_t fdslen);

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    const int fd = openNode(path, flags);
    // Only -2 goes on to the C library. A -1 is a node's own failure, with errno already set, and
    // is final.
    if (fd != -2) return fd;
    static OpenFn fn = next<OpenFn>("open");
    return fn(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    const int fd = openNode(path, flags);
    if (fd != -2) return fd;
    static OpenFn fn = next<OpenFn>("open64");
    return fn(path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    const int fd = openNode(path, flags);
    if (fd != -2) return fd;
    static auto fn = next<int (*)(const char*, int)>("__open_2");
    return fn(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    const int fd = openNode(path, flags);
    if (fd != -2) return fd;
    static auto fn = next<int (*)(const char*, int)>("__open64_2");
    return fn(path, flags);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    // |dirfd| plays no part in recognising a node; it is only passed on with other paths.
    const int fd = openNode(path, flags);
    if (fd != -2) return fd;
    static OpenatFn fn = next<OpenatFn>("openat");
    return fn(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    const int fd = openNode(path, flags);
    if (fd != -2) return fd;
    static OpenatFn fn = next<OpenatFn>("openat64");
    return fn(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
    // All state goes before the real close frees the number. Afterwards another thread's open
    // could receive the same number, and its new context would be the one erased.
    forgetEpoll(fd);
    auto& s = DriverState::get();
    if (s.isOurs(fd)) {
        DriverLock l(s);
        s.contexts.erase(fd);
        s.mediaContexts.erase(fd);
        s.nodeFds.remove(fd);
        s.mediaFds.remove(fd);
    }
    return realClose()(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    // Read as a pointer whatever the request is, and handed on unchanged, because its real type
    // depends on the request.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int r = nodeIoctl(fd, request, arg);
    if (r != -2) return r;
    return realIoctl()(fd, request, arg);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags,
                                                  int fd, off_t offset) {
    void* p = nullptr;
    // Anonymous mappings usually pass -1 and so do not touch the driver state.
    if (fd >= 0 && nodeMmap(addr, length, prot, flags, fd, offset, &p)) return p;
    return realMmap()(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags,
                                                    int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t n, int timeout) {
    if (anyNode(fds, n)) return nodePoll(fds, n, timeout);
    return realPoll()(fds, n, timeout);
}

__attribute__((visibility("default"))) int __poll_chk(struct pollfd* fds, nfds_t n, int timeout,
                                                      size_t) {
    return poll(fds, n, timeout);
}

__attribute__((visibility("default"))) int ppoll(struct pollfd* fds, nfds_t n,
                                                 const struct timespec* t, const sigset_t* mask) {
    if (anyNode(fds, n)) return nodePoll(fds, n, timeoutOf(t));
    static auto fn =
            next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    return fn(fds, n, t, mask);
}

__attribute__((visibility("default"))) int select(int nfds, fd_set* readFds, fd_set* writeFds,
                                                  fd_set* exceptFds, struct timeval* timeout) {
    if (anyNodeIn(nfds, readFds, writeFds, exceptFds)) {
        // A null timeout waits without limit; 2 s and 500000 us give 2500.
        const int ms =
                timeout ? static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000) : -1;
        return nodeSelect(nfds, readFds, writeFds, exceptFds, ms);
    }
    static auto fn = next<int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*)>("select");
    return fn(nfds, readFds, writeFds, exceptFds, timeout);
}

__attribute__((visibility("default"))) int pselect(int nfds, fd_set* readFds, fd_set* writeFds,
                                                   fd_set* exceptFds,
                                                   const struct timespec* timeout,
                                                   const sigset_t* mask) {
    if (anyNodeIn(nfds, readFds, writeFds, exceptFds))
        return nodeSelect(nfds, readFds, writeFds, exceptFds, timeoutOf(timeout));
    static auto fn =
            next<int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*)>(
                    "pselect");
    return fn(nfds, readFds, writeFds, exceptFds, timeout, mask);
}

__attribute__((visibility("default"))) int epoll_ctl(int epfd, int op, int fd,
                                                     struct epoll_event* event) {
    // A node is not added to the kernel's set, only to the list kept here; epoll_wait later brings
    // the two together.
    if (isNode(fd)) {
        const int err = nodeEpollCtl(epfd, op, fd, event);
        if (err) errno = err;
        return err ? -1 : 0;
    }
    static auto fn = next<int (*)(int, int, int, struct epoll_event*)>("epoll_ctl");
    return fn(epfd, op, fd, event);
}

__attribute__((visibility("default"))) int epoll_wait(int epfd, struct epoll_event* events, int max,
                                                      int timeout) {
    const int r = nodeEpollWait(epfd, events, max, timeout);
    return r != -2 ? r : realEpollWait()(epfd, events, max, timeout);
}

__attribute__((visibility("default"))) int epoll_pwait(int epfd, struct epoll_event* events,
                                                       int max, int timeout, const sigset_t* mask) {
    const int r = nodeEpollWait(epfd, events, max, timeout);
    if (r != -2) return r;
    static auto fn =
            next<int (*)(int, struct epoll_event*, int, int, const sigset_t*)>("epoll_pwait");
    return fn(epfd, events, max, timeout, mask);
}

__attribute__((visibility("default"))) int __ppoll_chk(struct pollfd* fds, nfds_t n,
                                                       const struct timespec* t,
                                                       const sigset_t* mask, size_t) {
    return ppoll(fds, n, t, mask);
}

}  // extern "C"
