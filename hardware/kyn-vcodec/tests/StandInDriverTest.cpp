// The stand-in driver seen through the plain system calls, as any V4L2 client sees it.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>
#include <vcodec/v4l2/KynVideoDev.h>

#include "../src/NodeList.h"

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::NodeSpec;
using kyn::vcodec_driver::parseNodeList;

namespace {

// Exercises the simulated V4L2 nodes from the client's side: device lookup, formats, controls,
// buffer queues, events and polling. The usual path is to set both formats, request buffers, queue
// them, start both streams, poll and dequeue, with a stop command ending the stream in an empty
// LAST buffer. The object behind Driver::get() is shared by the whole process and holds the
// layout, injected faults, answer alterations and records, so the fixtures reset it around each
// test. KernelRulesTest builds on the plain fixture with an encoder node already open.
constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

// Gives a memfd that stands for a dma-buf, with each byte set to the fill value. The file is sized
// before it is written, since touching a mapping past the end of its file raises SIGBUS. The
// mapping is shared, so the bytes stay in the file after munmap. The caller closes the descriptor.
int makeBuffer(size_t size, uint8_t fill) {
    const int fd = memfd_create("buf", MFD_CLOEXEC);
    EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    void* p = mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
    memset(p, fill, size);
    munmap(p, size);
    return fd;
}

// The reset beforehand gives each test the default layout and empty records; the one afterwards
// keeps its faults and alterations from reaching later tests.
class StandInDriverTest : public ::testing::Test {
protected:
    void SetUp() override { Driver::get().reset(); }
    void TearDown() override { Driver::get().reset(); }

    // A 64x64 NV12 to H.264 context with |buffers| slots on each queue.
    static void configure(int fd, uint32_t buffers) {
        // The picture format goes first, as the bitstream takes its width and height from it; the
        // coded format below names just a pixel format.
        v4l2_format in{};
        in.type = kIn;
        in.fmt.pix_mp.width = 64;
        in.fmt.pix_mp.height = 64;
        in.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
        // A failed ASSERT returns from this helper alone, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop their own test too.
        ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &in));
        EXPECT_EQ(64u * 64 * 3 / 2, in.fmt.pix_mp.plane_fmt[0].sizeimage);
        v4l2_format out{};
        out.type = kOut;
        out.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
        ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &out));
        // Buffers are requested once both formats are set. DMABUF slots have no memory of their
        // own; each queued buffer brings a descriptor.
        for (uint32_t type : {kIn, kOut}) {
            v4l2_requestbuffers r{};
            r.count = buffers;
            r.type = type;
            r.memory = V4L2_MEMORY_DMABUF;
            ASSERT_EQ(0, ioctl(fd, VIDIOC_REQBUFS, &r));
            EXPECT_EQ(buffers, r.count);
        }
    }
};

// Covers a node missing from the layout, one whose open fails, and one that opens but fails its
// first query. The last still counts as an open context, because the fault lies in the request and
// not in the open.
TEST_F(StandInDriverTest, NodeLayoutAndFaults) {
    Driver::get().setNodes({{1, "other-driver", NodeSpec::Fault::None},
                            {2, "kyn-vcodec-enc", NodeSpec::Fault::OpenFails},
                            {3, "kyn-vcodec-enc", NodeSpec::Fault::QueryCapFails}});
    EXPECT_EQ(-1, open("/dev/video0", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, open("/dev/video2", O_RDWR));
    const int other = open("/dev/video1", O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    v4l2_capability cap{};
    ASSERT_EQ(0, ioctl(other, VIDIOC_QUERYCAP, &cap));
    EXPECT_STREQ("other-driver", reinterpret_cast<char*>(cap.driver));
    const int broken = open("/dev/video3", O_RDWR);
    ASSERT_GE(broken, 0);
    EXPECT_EQ(-1, ioctl(broken, VIDIOC_QUERYCAP, &cap));
    // Nodes 1 and 3 are open; the failed opens of 0 and 2 left no context behind.
    EXPECT_EQ(2, Driver::get().openContexts());
    close(other);
    close(broken);
    EXPECT_EQ(0, Driver::get().openContexts());
    // Attempts are recorded in call order, failed ones included, so a test can see which nodes a
    // client probed.
    EXPECT_EQ((std::vector<int>{0, 2, 1, 3}), Driver::get().openAttempts());
    // Paths that are not nodes go to the system.
    EXPECT_EQ(-1, open("/dev/video256", O_RDONLY));
}

// Outside clients look at a node before they open it: its /dev entry is a character
// device 81:N, its sysfs attributes read as the kernel's, and the layout comes from
// KYN_VCODEC_NODES.
TEST_F(StandInDriverTest, NodesLookLikeKernelDevices) {
    // The bare second entry takes the number after 2, so this layout has nodes 2 and 3 and no node
    // 0.
    setenv("KYN_VCODEC_NODES", "2:kyn-vcodec-enc,other-driver", 1);
    // The reset reads the variable, which can therefore be cleared right after it. The layout
    // lasts for this test, and the reset in TearDown finds the variable unset.
    Driver::get().reset();
    unsetenv("KYN_VCODEC_NODES");

    struct stat st {};
    ASSERT_EQ(0, stat("/dev/video3", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(81u, major(st.st_rdev));
    EXPECT_EQ(3u, minor(st.st_rdev));
    EXPECT_EQ(-1, stat("/dev/video0", &st));  // not in the layout
    EXPECT_EQ(ENOENT, errno);
    const int fd = open("/dev/video2", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Cleared so that the values checked next come from fstat and not from the earlier stat of
    // another node.
    st = {};
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(makedev(81, 2), st.st_rdev);
    v4l2_capability cap{};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_QUERYCAP, &cap));
    EXPECT_STREQ("kyn-vcodec-enc", reinterpret_cast<char*>(cap.driver));
    close(fd);

    // Reads a whole file through stdio, in pieces of up to 256 bytes until fread gives none. A
    // file that cannot be opened yields a marker text, which keeps it distinct from an empty one.
    auto readFile = [](const char* path) {
        std::string text;
        FILE* f = fopen(path, "r");
        if (!f) return std::string("<none>");
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
        fclose(f);
        return text;
    };
    EXPECT_EQ("MAJOR=81\nMINOR=3\nDEVNAME=video3\n", readFile("/sys/dev/char/81:3/uevent"));
    EXPECT_EQ("other-driver\n", readFile("/sys/class/video4linux/video3/name"));
    EXPECT_EQ("<none>", readFile("/sys/class/video4linux/video0/name"));
    ASSERT_EQ(0, stat("/sys/class/video4linux/video2", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const int attr = open("/sys/dev/char/81:2/name", O_RDONLY);
    ASSERT_GE(attr, 0);
    char name[32] = {};
    // The 14 characters of the name and a newline make 15 bytes. The array starts zeroed, so the
    // text is terminated for the string comparison.
    EXPECT_EQ(15, read(attr, name, sizeof(name)));
    EXPECT_STREQ("kyn-vcodec-enc\n", name);
    close(attr);
    EXPECT_EQ(-1, open("/sys/dev/char/81:2/name", O_WRONLY));
    EXPECT_EQ(EACCES, errno);
}

// Uses no fixture, because the parser turns text into a list without touching the driver.
TEST(NodeListTest, ParsesEntriesAndSkipsMalformedOnes) {
    struct Case {
        const char* text;
        std::vector<std::pair<int, std::string>> nodes;
        size_t errors;
    };
    // In "a,,b" the empty entry is passed over without an error and without using up a number, so
    // b gets 1. In the line with four errors, the entries fail for a number past 255, a number
    // that is not one, an empty name and a name that is too long. In "255:a,b" the bare b would
    // take 256, which is out of range, so it is the one error.
    const Case cases[] = {
            {"kyn-vcodec-enc", {{0, "kyn-vcodec-enc"}}, 0},
            {"3:kyn-vcodec-enc,kyn-vcodec-dec", {{3, "kyn-vcodec-enc"}, {4, "kyn-vcodec-dec"}}, 0},
            {"a,,b", {{0, "a"}, {1, "b"}}, 0},
            {"1:a,1:b", {{1, "a"}}, 1},
            {"256:a,x:b,7:,2:name-longer-than-15", {}, 4},
            {"255:a,b", {{255, "a"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> errors;
        const auto nodes = parseNodeList(c.text, &errors);
        std::vector<std::pair<int, std::string>> got;
        for (const auto& n : nodes) got.emplace_back(n.index, n.driver);
        EXPECT_EQ(c.nodes, got);
        EXPECT_EQ(c.errors, errors.size());
    }
}

// Follows one picture through the encoder. Two bitstream buffers are queued because the stream
// header takes one to itself and the coded picture needs the other.
TEST_F(StandInDriverTest, EncodesWithHeaderFirstAndEndsOnStop) {
    const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(configure(fd, 2));
    auto queue = [&](uint32_t type, uint32_t index, int bufFd, uint32_t bytes, uint64_t ts,
                     uint32_t flags) {
        v4l2_plane plane{};
        v4l2_buffer b{};
        b.type = type;
        b.index = index;
        b.memory = V4L2_MEMORY_DMABUF;
        b.m.planes = &plane;
        b.length = 1;
        b.flags = flags;
        // Splits microseconds into the two timestamp fields: 1234567 becomes 1 s and 234567 us,
        // the values checked on the way out.
        b.timestamp.tv_sec = static_cast<time_t>(ts / 1000000);
        b.timestamp.tv_usec = static_cast<suseconds_t>(ts % 1000000);
        plane.m.fd = bufFd;
        // Larger than the 6144-byte picture file, which is accepted because an input plane is
        // judged by bytesused; for a bitstream plane this is the room the driver may fill.
        plane.length = 65536;
        plane.bytesused = bytes;
        return ioctl(fd, VIDIOC_QBUF, &b);
    };
    const int picture = makeBuffer(64 * 64 * 3 / 2, 0x80);
    const int cap0 = makeBuffer(65536, 0), cap1 = makeBuffer(65536, 0);
    ASSERT_EQ(0, queue(kOut, 0, cap0, 0, 0, 0));
    ASSERT_EQ(0, queue(kOut, 1, cap1, 0, 0, 0));
    ASSERT_EQ(0, queue(kIn, 0, picture, 64 * 64 * 3 / 2, 1234567, 0));
    uint32_t t = kIn;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMON, &t));
    t = kOut;
    // The bitstream queue starts late and from another thread, so that poll is likely to be
    // waiting by then and has to be woken. The lambda reads t by reference, so t must stay
    // unchanged until the join.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ioctl(fd, VIDIOC_STREAMON, &t);
    });
    pollfd p{fd, POLLIN | POLLOUT, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));  // woken by the stream-on on the other thread
    later.join();
    EXPECT_TRUE(p.revents & POLLIN);

    auto dequeue = [&](uint32_t type, v4l2_buffer* b, v4l2_plane* plane) {
        *b = {};
        b->type = type;
        b->memory = V4L2_MEMORY_DMABUF;
        b->m.planes = plane;
        b->length = 1;
        return ioctl(fd, VIDIOC_DQBUF, b);
    };
    v4l2_buffer b{};
    v4l2_plane plane{};
    ASSERT_EQ(0, dequeue(kOut, &b, &plane));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_CODECCONFIG);
    // The header carries the timestamp of the picture that caused it.
    EXPECT_EQ(1, b.timestamp.tv_sec);
    EXPECT_EQ(234567, b.timestamp.tv_usec);
    // Buffers are filled in the order they were queued: the header lands in slot 0's memory and
    // the key frame in the next.
    EXPECT_EQ(cap0, plane.m.fd);
    ASSERT_EQ(0, dequeue(kOut, &b, &plane));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_KEYFRAME);
    EXPECT_GT(plane.bytesused, 0u);
    ASSERT_EQ(0, dequeue(kIn, &b, &plane));
    EXPECT_EQ(picture, plane.m.fd);
    // One picture was queued and it has been given back. The node was opened with O_NONBLOCK, so
    // an empty queue answers EAGAIN instead of waiting.
    EXPECT_EQ(-1, dequeue(kIn, &b, &plane));
    EXPECT_EQ(EAGAIN, errno);

    // A stop with nothing pending gives an empty LAST buffer with timestamp 0, later than
    // the command: the driver works on a thread of its own.
    ASSERT_EQ(0, queue(kOut, 0, cap0, 0, 0, 0));
    v4l2_encoder_cmd cmd{};
    cmd.cmd = V4L2_ENC_CMD_STOP;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_ENCODER_CMD, &cmd));
    p = {fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    ASSERT_EQ(0, dequeue(kOut, &b, &plane));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_LAST);
    EXPECT_EQ(0u, plane.bytesused);
    EXPECT_EQ(0, b.timestamp.tv_sec);
    // The records are the header, the picture and the empty last buffer, and each must come from a
    // thread other than the test's.
    ASSERT_EQ(3u, Driver::get().produced().size());
    for (const auto& produced : Driver::get().produced())
        EXPECT_NE(std::this_thread::get_id(), produced.codedBy);
    for (int f : {picture, cap0, cap1}) close(f);
    close(fd);
}

// Walks the hooks that make the driver misbehave on demand. The order matters: each fault is used
// up or removed before the next step, and the poll count at the end covers the whole test.
TEST_F(StandInDriverTest, InjectedFaultsAndEvents) {
    const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The fault is narrowed to one request, one queue type and one occurrence, so the identical
    // call after it goes through.
    Driver::get().failRequest(VIDIOC_S_FMT, EINVAL, kIn, 1);
    v4l2_format f{};
    f.type = kIn;
    f.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
    f.fmt.pix_mp.width = 64;
    f.fmt.pix_mp.height = 64;
    EXPECT_EQ(-1, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &f));  // only once
    // An altered answer reaches the caller; a refused request is not altered.
    Driver::get().alterAnswers(VIDIOC_S_FMT, [](void* record) {
        // The callback gets the record the node has just filled in, so the change shows in the
        // client's own structure.
        static_cast<v4l2_format*>(record)->fmt.pix_mp.width = 8;
    });
    EXPECT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(8u, f.fmt.pix_mp.width);
    // The altered answer left 8 in the record. Restoring 64 lets the check after the refused call
    // show that the alteration was skipped.
    f.fmt.pix_mp.width = 64;
    Driver::get().failRequest(VIDIOC_S_FMT, EINVAL, kIn, 1);
    EXPECT_EQ(-1, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(64u, f.fmt.pix_mp.width);
    Driver::get().alterAnswers(VIDIOC_S_FMT, nullptr);
    EXPECT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(64u, f.fmt.pix_mp.width);

    // With no buffers to give, the request still succeeds but grants 0, so a client has to read
    // the count and not just the result.
    Driver::get().setMaxBuffers(0);
    v4l2_requestbuffers r{};
    r.count = 4;
    r.type = kIn;
    r.memory = V4L2_MEMORY_DMABUF;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_REQBUFS, &r));
    EXPECT_EQ(0u, r.count);

    v4l2_event e{};
    EXPECT_EQ(-1, ioctl(fd, VIDIOC_DQEVENT, &e));
    EXPECT_EQ(ENOENT, errno);
    // Proved dropped further down: after the subscription one event is raised and dequeued, and
    // the next poll then finds nothing.
    Driver::get().raiseEncoderError();  // not subscribed: dropped
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_KYN_VENC_ERROR;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
    Driver::get().raiseEncoderError();
    pollfd p{fd, POLLPRI, 0};
    ASSERT_EQ(1, poll(&p, 1, 1000));
    // An exact match: a pending event must not also report buffers as ready.
    EXPECT_EQ(POLLPRI, p.revents);
    ASSERT_EQ(0, ioctl(fd, VIDIOC_DQEVENT, &e));
    EXPECT_EQ(static_cast<uint32_t>(V4L2_EVENT_KYN_VENC_ERROR), e.type);
    EXPECT_EQ(0, poll(&p, 1, 10));
    // Waiting for buffers with none queued on either side is an error at once.
    pollfd buffers{fd, POLLIN | POLLOUT, 0};
    ASSERT_EQ(1, poll(&buffers, 1, 1000));
    EXPECT_EQ(POLLERR, buffers.revents);

    Driver::get().failPolls(1);
    EXPECT_EQ(-1, poll(&p, 1, 10));
    EXPECT_EQ(EIO, errno);
    Driver::get().raiseEncoderError();
    Driver::get().timeOutPolls(1);  // at once, although an event is pending
    // The 60 s limit would be plainly felt if the injected timeout were really waited out. The
    // event stays pending, so the next poll reports it.
    EXPECT_EQ(0, poll(&p, 1, 60000));
    EXPECT_EQ(1, poll(&p, 1, 1000));
    // Each poll on the node counts, whatever its outcome: the event, the empty wait, the POLLERR,
    // the EIO, the forced timeout and the last success make 6.
    EXPECT_EQ(6, Driver::get().pollCalls());
    close(fd);
}

// The driver reads an input plane's bytes and writes up to a bitstream plane's length; a
// plane that reaches past its dma-buf is refused at queueing, as a kernel driver refuses
// it, instead of faulting when the driver maps it.
// The driver's thread holds the driver while it codes a picture, as a node's call holds it
// here (an answer alteration runs inside the call); the coder's own threads, and any other
// thread, keep using their own descriptors meanwhile. Were those calls to wait for the
// driver, a coder that waits for its threads would never finish.
TEST_F(StandInDriverTest, OtherDescriptorsNeverWaitForTheDriver) {
    // A QUERYCAP call on this node holds the driver from inside its answer alteration, while a
    // second thread makes ordinary calls on memory, files and a pipe. The second thread has to
    // finish before the alteration returns.
    const int node = open("/dev/video0", O_RDWR);
    ASSERT_GE(node, 0);
    const int memory = makeBuffer(4096, 7);
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(0, pipe(pipeFds));
    const int epfd = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(epfd, 0);

    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread other;
    bool finishedWhileHeld = false;
    uint8_t mapped = 0;
    std::vector<int> results;
    // The callback captures locals by reference, so it must be removed before the test returns.
    Driver::get().alterAnswers(VIDIOC_QUERYCAP, [&](void*) {
        other = std::thread([&] {
            void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, memory, 0);
            if (p != MAP_FAILED) {
                mapped = *static_cast<const uint8_t*>(p);
                munmap(p, 4096);
            }
            struct stat st {};
            results.push_back(fstat(memory, &st));
            results.push_back(stat("/sys/devices/system/cpu", &st));
            int queued = -1;
            // The results follow one rule, 0 for success. poll and select return the number of
            // ready descriptors, so their 1 is turned into 0.
            results.push_back(ioctl(pipeFds[0], FIONREAD, &queued));
            // The write end of an empty pipe is writable at once, so with a zero timeout the
            // answer depends on nothing but the call getting through.
            pollfd pfd{pipeFds[1], POLLOUT, 0};
            results.push_back(poll(&pfd, 1, 0) == 1 ? 0 : -1);
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(pipeFds[1], &writable);
            timeval now{};
            results.push_back(select(pipeFds[1] + 1, nullptr, &writable, nullptr, &now) == 1 ? 0
                                                                                             : -1);
            epoll_event ev{};
            ev.events = EPOLLIN;
            results.push_back(epoll_ctl(epfd, EPOLL_CTL_ADD, pipeFds[0], &ev));
            results.push_back(close(dup(memory)));
            done.set_value();
        });
        // The wait is bounded: were a call to block on the driver, this would give up after 10 s,
        // release the driver and let the test fail instead of hanging.
        finishedWhileHeld =
                finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    v4l2_capability cap{};
    EXPECT_EQ(0, ioctl(node, VIDIOC_QUERYCAP, &cap));
    Driver::get().alterAnswers(VIDIOC_QUERYCAP, nullptr);
    // If the alteration did not run, there is no thread, and joining an empty thread object would
    // throw.
    ASSERT_TRUE(other.joinable());
    other.join();  // the driver is free again: a call that waited goes on now

    // The values written by the other thread are read after the join, which makes the plain
    // variables free of a data race.
    EXPECT_TRUE(finishedWhileHeld);
    EXPECT_EQ(7, mapped);
    // One zero for each of fstat, stat, ioctl, poll, select, epoll_ctl and close; the mapping is
    // checked by the byte 7 it read.
    EXPECT_EQ(std::vector<int>(7, 0), results);
    for (int fd : {epfd, pipeFds[0], pipeFds[1], memory, node}) close(fd);
}

TEST_F(StandInDriverTest, PlanesPastTheirBufferAreRefused) {
    const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(configure(fd, 4));
    struct Case {
        const char* what;
        uint32_t type;
        size_t fileSize;
        uint32_t length, bytesused, dataOffset;
        bool accepted;
    };
    // A picture is judged by bytesused: 6144 bytes fit a 6144-byte file although length says
    // 65536, and do not fit one of 100. An offset of 16 leaves 6128 bytes of picture, while one of
    // 6144 leaves none. A bitstream plane has bytesused 0 and is judged by length, so 65536 bytes
    // of room in a 16-byte file are refused.
    const Case cases[] = {
            {"picture inside its buffer", kIn, 6144, 65536, 6144, 0, true},
            {"picture past its buffer", kIn, 100, 65536, 6144, 0, false},
            // bytesused counts the offset: the picture lies between the two.
            {"offset inside the picture", kIn, 6144, 65536, 6144, 16, true},
            {"offset at the picture's end", kIn, 6144, 65536, 6144, 6144, false},
            {"offset that wraps", kIn, 6144, 65536, 0x200, 0xFFFFFF00u, false},
            {"bitstream room inside its buffer", kOut, 65536, 65536, 0, 0, true},
            {"bitstream room past its buffer", kOut, 16, 65536, 0, 0, false},
    };
    uint32_t next[2] = {0, 0};
    // The descriptors stay open until the loop is over, so their numbers are not reused while
    // accepted buffers are still queued.
    std::vector<int> fds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int buf = makeBuffer(c.fileSize, 0x80);
        fds.push_back(buf);
        v4l2_plane plane{};
        plane.m.fd = buf;
        plane.length = c.length;
        plane.bytesused = c.bytesused;
        plane.data_offset = c.dataOffset;
        v4l2_buffer b{};
        b.type = c.type;
        b.memory = V4L2_MEMORY_DMABUF;
        b.index = next[c.type == kOut]++;  // a slot of its own, whatever the earlier cases did
        b.m.planes = &plane;
        b.length = 1;
        const int r = ioctl(fd, VIDIOC_QBUF, &b);
        if (c.accepted) {
            EXPECT_EQ(0, r);
        } else {
            EXPECT_EQ(-1, r);
            EXPECT_EQ(EINVAL, errno);
        }
    }
    for (int f : fds) close(f);
    close(fd);
}

}  // namespace

namespace {

// Gives 0 or the errno, which lets the tests below name the exact refusal they expect in one
// comparison.
int xioctl(int fd, unsigned long request, void* arg) {
    return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

// The driver codes on a thread of its own: a bitstream buffer is there once the node polls
// readable.
bool waitReadable(int fd) {
    // poll also returns 1 when it reports nothing but an error, so POLLIN is checked as well. A
    // node that stays silent gives false after 5 s.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && (p.revents & POLLIN);
}

// Adds an open encoder node to the base fixture. The driver is reset before the open, so the node
// comes from a fresh layout, and the node is closed before the final reset.
class KernelRulesTest : public StandInDriverTest {
protected:
    void SetUp() override {
        StandInDriverTest::SetUp();
        fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        close(fd);
        StandInDriverTest::TearDown();
    }
    int setCtrl(uint32_t id, int32_t value) {
        v4l2_control c{id, value};
        return xioctl(fd, VIDIOC_S_CTRL, &c);
    }
    int fd = -1;
};

// What a client learns from the controls: each request is checked as the kernel's control
// framework checks it.
TEST_F(KernelRulesTest, ControlsAreCheckedAsTheKernelChecksThem) {
    struct Case {
        const char* what;
        uint32_t id;
        int32_t value;
        int err;
    };
    // The error tells the client what was wrong. A number outside the limits, or past the end of a
    // menu, is ERANGE; an entry within the menu that the node leaves out is EINVAL. The compound
    // control is refused because this request carries a single 32-bit value. The accepted bitrate
    // is read back after the loop.
    const Case cases[] = {
            {"unknown control", 0x00992fff, 0, EINVAL},
            {"integer below its minimum", V4L2_CID_MPEG_VIDEO_BITRATE, 0, ERANGE},
            {"integer inside its limits", V4L2_CID_MPEG_VIDEO_BITRATE, 1000000, 0},
            {"menu entry past the menu", V4L2_CID_MPEG_VIDEO_H264_LEVEL, 99, ERANGE},
            {"menu entry the node skips", V4L2_CID_MPEG_VIDEO_H264_PROFILE,
             V4L2_MPEG_VIDEO_H264_PROFILE_EXTENDED, EINVAL},
            {"menu entry the node offers", V4L2_CID_MPEG_VIDEO_H264_PROFILE,
             V4L2_MPEG_VIDEO_H264_PROFILE_MAIN, 0},
            {"read-only control", V4L2_CID_MIN_BUFFERS_FOR_CAPTURE, 4, EACCES},
            {"compound control through S_CTRL", V4L2_CID_KYN_COLOR_DESC, 0, EINVAL},
            {"button", V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.err, setCtrl(c.id, c.value));
    }
    v4l2_control get{V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME, 0};
    EXPECT_EQ(EACCES, xioctl(fd, VIDIOC_G_CTRL, &get));  // a button has no value to read
    get.id = V4L2_CID_MPEG_VIDEO_BITRATE;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_G_CTRL, &get));
    EXPECT_EQ(1000000, get.value);

    // Extended controls: an empty list checks only the class; a refused write points past
    // the list; a compound read into too small a buffer says how much it needs.
    v4l2_ext_controls ext{};
    // With a count of 0 no control array is needed; the answer just says whether the node has
    // controls of that class.
    ext.which = V4L2_CTRL_CLASS_CODEC;
    EXPECT_EQ(0, xioctl(fd, VIDIOC_G_EXT_CTRLS, &ext));
    ext.which = V4L2_CTRL_CLASS_CAMERA;
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_G_EXT_CTRLS, &ext));
    v4l2_ext_control two[2]{};
    two[0].id = V4L2_CID_MPEG_VIDEO_GOP_SIZE;
    two[0].value = 10;
    // The first entry is valid and the second is not, so the test can tell whether a list is
    // applied in part.
    two[1].id = V4L2_CID_MPEG_VIDEO_BITRATE;
    two[1].value = -5;
    ext.which = V4L2_CTRL_CLASS_CODEC;
    ext.count = 2;
    ext.controls = two;
    EXPECT_EQ(ERANGE, xioctl(fd, VIDIOC_S_EXT_CTRLS, &ext));
    // The index equals the count when a write is refused during checking, meaning that nothing was
    // applied. The trial request on the same list names the bad entry instead, index 1.
    EXPECT_EQ(2u, ext.error_idx);
    EXPECT_EQ(ERANGE, xioctl(fd, VIDIOC_TRY_EXT_CTRLS, &ext));
    EXPECT_EQ(1u, ext.error_idx);
    v4l2_control gop{V4L2_CID_MPEG_VIDEO_GOP_SIZE, 0};
    ASSERT_EQ(0, xioctl(fd, VIDIOC_G_CTRL, &gop));
    EXPECT_EQ(30, gop.value);  // nothing of a refused list was applied
    // Four bytes are too few for this control. The node writes the needed size back into the
    // record, so a client can allocate that much and ask again.
    uint8_t small[4] = {};
    v4l2_ext_control colour{};
    colour.id = V4L2_CID_KYN_COLOR_DESC;
    colour.size = sizeof(small);
    colour.ptr = small;
    ext.count = 1;
    ext.controls = &colour;
    EXPECT_EQ(ENOSPC, xioctl(fd, VIDIOC_G_EXT_CTRLS, &ext));
    EXPECT_EQ(static_cast<uint32_t>(KYN_COLOR_DESC_SIZE), colour.size);

    // Queries walk the controls in id order and list the menus.
    v4l2_query_ext_ctrl q{};
    // The two flags ask for the next control after the given id, plain or compound. Starting from
    // id 0 therefore gives the first one.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    uint32_t last = 0, count = 0;
    while (xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
        EXPECT_GT(q.id, last);
        last = q.id;
        ++count;
        // The answer replaces the id with that of the control found, so the flags go on again;
        // without them the next query would ask for the same control and the walk would not
        // advance. It ends when no control follows.
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    }
    EXPECT_GT(count, 20u);
    v4l2_querymenu menu{};
    menu.id = V4L2_CID_MPEG_VIDEO_H264_PROFILE;
    // The entry refused with EINVAL on writing is also missing from the listing, so a client that
    // reads the menu first will not offer it.
    menu.index = V4L2_MPEG_VIDEO_H264_PROFILE_EXTENDED;
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_QUERYMENU, &menu));
    menu.index = V4L2_MPEG_VIDEO_H264_PROFILE_HIGH;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_QUERYMENU, &menu));
    EXPECT_STREQ("High", reinterpret_cast<char*>(menu.name));
}

TEST_F(KernelRulesTest, RequestsAClientCanTellApart) {
    v4l2_capability cap{};
    ASSERT_EQ(0, xioctl(fd, VIDIOC_QUERYCAP, &cap));
    // The version packs the major number above bit 16, so this asks for 3.0 or later.
    EXPECT_GE(cap.version >> 16, 3u);
    EXPECT_EQ(ENOTTY, xioctl(fd, VIDIOC_LOG_STATUS, nullptr));  // not a request of this driver
    // EFAULT shows that the request was recognised and its argument found unusable, while ENOTTY
    // above means the request is unknown.
    EXPECT_EQ(EFAULT, xioctl(fd, VIDIOC_G_FMT, nullptr));  // one of its requests, without a record

    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_SOURCE_CHANGE;  // a decoder's event
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
    sub.type = V4L2_EVENT_EOS;
    EXPECT_EQ(0, xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
    sub.type = V4L2_EVENT_CTRL;
    sub.id = V4L2_CID_MPEG_VIDEO_BITRATE;
    // Asks for the control's current state as an event straight away, so one can be dequeued
    // without changing the bitrate. The EOS subscription before it has queued nothing.
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
    v4l2_event e{};
    ASSERT_EQ(0, xioctl(fd, VIDIOC_DQEVENT, &e));
    EXPECT_EQ(static_cast<uint32_t>(V4L2_EVENT_CTRL), e.type);
    EXPECT_EQ(static_cast<uint32_t>(V4L2_CID_MPEG_VIDEO_BITRATE), e.id);

    v4l2_encoder_cmd cmd{};
    cmd.cmd = V4L2_ENC_CMD_PAUSE;  // memory-to-memory encoders only start and stop
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_TRY_ENCODER_CMD, &cmd));
    cmd.cmd = V4L2_ENC_CMD_STOP;
    cmd.flags = V4L2_ENC_CMD_STOP_AT_GOP_END;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_TRY_ENCODER_CMD, &cmd));
    EXPECT_EQ(0u, cmd.flags);  // not honoured, and the answer says so

    // A handle of higher priority keeps the others from changing the context's settings.
    const int other = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // Ranks above the default priority, which the fixture's handle still has.
    uint32_t prio = V4L2_PRIORITY_RECORD;
    ASSERT_EQ(0, xioctl(other, VIDIOC_S_PRIORITY, &prio));
    // Cleared so that the value checked comes from the node. The answer is the highest priority
    // among the open handles, not the asking handle's own.
    prio = 0;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_G_PRIORITY, &prio));
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PRIORITY_RECORD), prio);
    EXPECT_EQ(EBUSY, setCtrl(V4L2_CID_MPEG_VIDEO_BITRATE, 1000000));
    close(other);
    // Closing the other handle takes its priority away, and the same write that was just refused
    // goes through.
    EXPECT_EQ(0, setCtrl(V4L2_CID_MPEG_VIDEO_BITRATE, 1000000));
}

TEST_F(KernelRulesTest, FormatsFitTheAdvertisedSizes) {
    struct Case {
        uint32_t width, height, wantWidth, wantHeight;
    };
    // The default H.264 range: 64 to 4096 by 64 to 2176, in steps of 2.
    const Case cases[] = {
            {10, 10, 64, 64}, {5000, 3000, 4096, 2176}, {101, 99, 102, 100}, {320, 240, 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        v4l2_format f{};
        f.type = kIn;
        f.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
        f.fmt.pix_mp.width = c.width;
        f.fmt.pix_mp.height = c.height;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_TRY_FMT, &f));
        EXPECT_EQ(c.wantWidth, f.fmt.pix_mp.width);
        EXPECT_EQ(c.wantHeight, f.fmt.pix_mp.height);
        // The size follows the adjusted dimensions and not the requested ones: 101 x 99 becomes
        // 102 x 100, which needs 15300 bytes.
        EXPECT_EQ(c.wantWidth * c.wantHeight * 3 / 2, f.fmt.pix_mp.plane_fmt[0].sizeimage);
    }
    v4l2_format f{};
    f.type = kIn;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_G_FMT, &f));
    EXPECT_EQ(640u, f.fmt.pix_mp.width);  // a trial changes nothing
    // Changes just the size in the record read from the node, so the pixel format set next is the
    // one already in use.
    f.fmt.pix_mp.width = 320;
    f.fmt.pix_mp.height = 240;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_S_FMT, &f));
    v4l2_format coded{};
    coded.type = kOut;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_G_FMT, &coded));
    EXPECT_EQ(320u, coded.fmt.pix_mp.width);  // the bitstream has the pictures' size
    EXPECT_EQ(240u, coded.fmt.pix_mp.height);
    EXPECT_GT(coded.fmt.pix_mp.plane_fmt[0].sizeimage, 0u);
}

// Streaming as the buffer framework has it: no dequeue off-stream, EPIPE after the last
// buffer, and a bitstream buffer must hold a coded picture of the format's size.
TEST_F(KernelRulesTest, StreamingRules) {
    ASSERT_NO_FATAL_FAILURE(configure(fd, 2));
    v4l2_plane plane{};
    v4l2_buffer b{};
    b.type = kOut;
    b.memory = V4L2_MEMORY_DMABUF;
    b.m.planes = &plane;
    b.length = 1;
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_DQBUF, &b));  // not streaming

    const int small = makeBuffer(4096, 0), big = makeBuffer(65536, 0);
    plane.m.fd = small;
    plane.length = 4096;
    // The refused buffer leaves slot 0 free, so the next attempt can use the same index with
    // larger memory.
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_QBUF, &b));  // under the format's size image
    plane.m.fd = big;
    plane.length = 0;  // the whole dma-buf
    ASSERT_EQ(0, xioctl(fd, VIDIOC_QBUF, &b));
    for (uint32_t type : {kIn, kOut}) ASSERT_EQ(0, xioctl(fd, VIDIOC_STREAMON, &type));
    v4l2_encoder_cmd stop{};
    stop.cmd = V4L2_ENC_CMD_STOP;
    // No picture was queued, so the stop has nothing to code and the one bitstream buffer comes
    // back empty with the LAST flag.
    ASSERT_EQ(0, xioctl(fd, VIDIOC_ENCODER_CMD, &stop));
    ASSERT_TRUE(waitReadable(fd));
    b = {};
    b.type = kOut;
    b.memory = V4L2_MEMORY_DMABUF;
    b.m.planes = &plane;
    b.length = 1;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_DQBUF, &b));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_LAST);
    // EPIPE tells the client that the stream is over, whereas EAGAIN would tell it to keep
    // waiting.
    EXPECT_EQ(EPIPE, xioctl(fd, VIDIOC_DQBUF, &b));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 1000));  // readable, so that the client meets the EPIPE
    EXPECT_TRUE(p.revents & POLLIN);
    v4l2_encoder_cmd start{};
    start.cmd = V4L2_ENC_CMD_START;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_ENCODER_CMD, &start));
    // The start command clears the end of the stream. No buffer is queued, so the answer is again
    // that there is nothing yet.
    EXPECT_EQ(EAGAIN, xioctl(fd, VIDIOC_DQBUF, &b));
    close(small);
    close(big);
}

// MMAP buffers: allocated by the node, found by their offsets, mapped through the node and
// exported as dma-bufs.
TEST_F(KernelRulesTest, MmapBuffersAreMappedAndExported) {
    v4l2_format in{};
    in.type = kIn;
    in.fmt.pix_mp.width = 64;
    in.fmt.pix_mp.height = 64;
    in.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_S_FMT, &in));
    const uint32_t pictureSize = in.fmt.pix_mp.plane_fmt[0].sizeimage;
    v4l2_format out{};
    out.type = kOut;
    out.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_S_FMT, &out));
    // Index 0 is the picture buffer and index 1 the bitstream buffer, the same order the loop
    // derives from the queue type.
    void* maps[2] = {};
    uint32_t lengths[2] = {};
    for (uint32_t type : {kIn, kOut}) {
        v4l2_requestbuffers r{};
        r.count = 1;
        r.type = type;
        r.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_REQBUFS, &r));
        ASSERT_EQ(1u, r.count);
        EXPECT_TRUE(r.capabilities & V4L2_BUF_CAP_SUPPORTS_MMAP);
        v4l2_plane plane{};
        v4l2_buffer b{};
        b.type = type;
        b.memory = V4L2_MEMORY_MMAP;
        b.m.planes = &plane;
        b.length = 1;
        // The query gives the plane's length and the offset that stands for this buffer when the
        // node itself is mapped.
        ASSERT_EQ(0, xioctl(fd, VIDIOC_QUERYBUF, &b));
        const int i = type == kOut;
        lengths[i] = plane.length;
        // A private mapping would cut the client's writes off from the node's memory, so the node
        // refuses it.
        EXPECT_EQ(MAP_FAILED,
                  mmap(nullptr, plane.length, PROT_READ, MAP_PRIVATE, fd, plane.m.mem_offset));
        // One page more than the buffer holds is refused as well, so a mapping cannot run past the
        // end of its buffer.
        EXPECT_EQ(MAP_FAILED, mmap(nullptr, plane.length + 4096, PROT_READ, MAP_SHARED, fd,
                                   plane.m.mem_offset));
        maps[i] = mmap(nullptr, plane.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       plane.m.mem_offset);
        ASSERT_NE(MAP_FAILED, maps[i]);
    }
    EXPECT_EQ(pictureSize, lengths[0]);
    memset(maps[0], 0x80, pictureSize);
    // No descriptor is passed: the node owns the memory and finds it by the slot's index, 0 on
    // both queues.
    auto queue = [&](uint32_t type, uint32_t bytes) {
        v4l2_plane plane{};
        plane.bytesused = bytes;
        v4l2_buffer b{};
        b.type = type;
        b.memory = V4L2_MEMORY_MMAP;
        b.m.planes = &plane;
        b.length = 1;
        return xioctl(fd, VIDIOC_QBUF, &b);
    };
    ASSERT_EQ(0, queue(kOut, 0));
    ASSERT_EQ(0, queue(kIn, pictureSize));
    // The stream's first buffer carries the headers.
    Driver::get().clearRecords();
    // The records were cleared before the streams start, so what they hold afterwards belongs to
    // this run.
    for (uint32_t type : {kIn, kOut}) ASSERT_EQ(0, xioctl(fd, VIDIOC_STREAMON, &type));
    ASSERT_TRUE(waitReadable(fd));
    v4l2_plane plane{};
    v4l2_buffer b{};
    b.type = kOut;
    b.memory = V4L2_MEMORY_MMAP;
    b.m.planes = &plane;
    b.length = 1;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_DQBUF, &b));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_CODECCONFIG);
    ASSERT_GT(plane.bytesused, 4u);
    const auto produced = Driver::get().produced();
    // The header fills the single bitstream buffer, so the coded picture has nowhere to go yet and
    // one record is expected.
    ASSERT_EQ(1u, produced.size());
    EXPECT_EQ(0, memcmp(produced[0].bytes.data(), maps[1],
                        plane.bytesused));  // written where the client maps it

    v4l2_exportbuffer exp{};
    exp.type = kOut;
    exp.index = 0;
    // A read-only export suffices, because the mapping made from it asks for PROT_READ alone.
    exp.flags = O_CLOEXEC | O_RDONLY;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_EXPBUF, &exp));
    void* exported = mmap(nullptr, lengths[1], PROT_READ, MAP_SHARED, exp.fd, 0);
    ASSERT_NE(MAP_FAILED, exported);
    // Equal bytes through both mappings show that the export names the node's own buffer.
    EXPECT_EQ(0, memcmp(exported, maps[1], plane.bytesused));
    munmap(exported, lengths[1]);
    close(exp.fd);
    exp.type = kOut;
    exp.index = 1;  // no such buffer
    // One buffer was requested on this queue, so index 0 is the last valid one.
    EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_EXPBUF, &exp));
    for (int i = 0; i < 2; ++i) munmap(maps[i], lengths[i]);
}

TEST_F(KernelRulesTest, RecordsStayBounded) {
    uint32_t prio = 0;
    // This request changes no setting and needs no buffers, so it can be repeated cheaply past the
    // limit of the log.
    for (int i = 0; i < 5000; ++i) xioctl(fd, VIDIOC_G_PRIORITY, &prio);
    // 5000 requests leave 4096 records, so a long-running client cannot make the log grow without
    // end. The count is checked, not which requests are kept.
    EXPECT_EQ(4096u, Driver::get().requests().size());
}

}  // namespace
