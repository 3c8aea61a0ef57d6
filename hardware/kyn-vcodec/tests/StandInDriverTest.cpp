// The stand-in driver seen through the plain system calls, as any V4L2 client sees it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>
#include <v4l2/KynVideoDev.h>

#include "../src/NodeList.h"

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::NodeSpec;
using kyn::vcodec_driver::parseNodeList;

namespace {

constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

int makeBuffer(size_t size, uint8_t fill) {
    const int fd = memfd_create("buf", MFD_CLOEXEC);
    EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    void* p = mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
    memset(p, fill, size);
    munmap(p, size);
    return fd;
}

class StandInDriverTest : public ::testing::Test {
protected:
    void SetUp() override { Driver::get().reset(); }
    void TearDown() override { Driver::get().reset(); }

    // A 64x64 NV12 to H.264 context with |buffers| slots on each queue.
    static void configure(int fd, uint32_t buffers) {
        v4l2_format in{};
        in.type = kIn;
        in.fmt.pix_mp.width = 64;
        in.fmt.pix_mp.height = 64;
        in.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
        ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &in));
        EXPECT_EQ(64u * 64 * 3 / 2, in.fmt.pix_mp.plane_fmt[0].sizeimage);
        v4l2_format out{};
        out.type = kOut;
        out.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
        ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &out));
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
    EXPECT_EQ(2, Driver::get().openContexts());
    close(other);
    close(broken);
    EXPECT_EQ(0, Driver::get().openContexts());
    EXPECT_EQ((std::vector<int>{0, 2, 1, 3}), Driver::get().openAttempts());
    // Paths that are not nodes go to the system.
    EXPECT_EQ(-1, open("/dev/video256", O_RDONLY));
}

// Outside clients look at a node before they open it: its /dev entry is a character
// device 81:N, its sysfs attributes read as the kernel's, and the layout comes from
// KYN_VCODEC_NODES.
TEST_F(StandInDriverTest, NodesLookLikeKernelDevices) {
    setenv("KYN_VCODEC_NODES", "2:kyn-vcodec-enc,other-driver", 1);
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
    st = {};
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(makedev(81, 2), st.st_rdev);
    v4l2_capability cap{};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_QUERYCAP, &cap));
    EXPECT_STREQ("kyn-vcodec-enc", reinterpret_cast<char*>(cap.driver));
    close(fd);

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
    EXPECT_EQ(15, read(attr, name, sizeof(name)));
    EXPECT_STREQ("kyn-vcodec-enc\n", name);
    close(attr);
    EXPECT_EQ(-1, open("/sys/dev/char/81:2/name", O_WRONLY));
    EXPECT_EQ(EACCES, errno);
}

TEST(NodeListTest, ParsesEntriesAndSkipsMalformedOnes) {
    struct Case {
        const char* text;
        std::vector<std::pair<int, std::string>> nodes;
        size_t errors;
    };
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

TEST_F(StandInDriverTest, EncodesWithHeaderFirstAndEndsOnStop) {
    const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(configure(fd, 2));
    auto queue = [&](uint32_t type, uint32_t index, int bufFd, uint32_t bytes, uint64_t ts, uint32_t flags) {
        v4l2_plane plane{};
        v4l2_buffer b{};
        b.type = type;
        b.index = index;
        b.memory = V4L2_MEMORY_DMABUF;
        b.m.planes = &plane;
        b.length = 1;
        b.flags = flags;
        b.timestamp.tv_sec = static_cast<time_t>(ts / 1000000);
        b.timestamp.tv_usec = static_cast<suseconds_t>(ts % 1000000);
        plane.m.fd = bufFd;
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
    EXPECT_EQ(1, b.timestamp.tv_sec);
    EXPECT_EQ(234567, b.timestamp.tv_usec);
    EXPECT_EQ(cap0, plane.m.fd);
    ASSERT_EQ(0, dequeue(kOut, &b, &plane));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_KEYFRAME);
    EXPECT_GT(plane.bytesused, 0u);
    ASSERT_EQ(0, dequeue(kIn, &b, &plane));
    EXPECT_EQ(picture, plane.m.fd);
    EXPECT_EQ(-1, dequeue(kIn, &b, &plane));
    EXPECT_EQ(EAGAIN, errno);

    // A stop with nothing pending gives an empty LAST buffer with timestamp 0.
    ASSERT_EQ(0, queue(kOut, 0, cap0, 0, 0, 0));
    v4l2_encoder_cmd cmd{};
    cmd.cmd = V4L2_ENC_CMD_STOP;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_ENCODER_CMD, &cmd));
    ASSERT_EQ(0, dequeue(kOut, &b, &plane));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_LAST);
    EXPECT_EQ(0u, plane.bytesused);
    EXPECT_EQ(0, b.timestamp.tv_sec);
    ASSERT_EQ(3u, Driver::get().produced().size());
    for (int f : {picture, cap0, cap1}) close(f);
    close(fd);
}

TEST_F(StandInDriverTest, InjectedFaultsAndEvents) {
    const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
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
    Driver::get().alterAnswers(VIDIOC_S_FMT,
                               [](void* record) { static_cast<v4l2_format*>(record)->fmt.pix_mp.width = 8; });
    EXPECT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(8u, f.fmt.pix_mp.width);
    f.fmt.pix_mp.width = 64;
    Driver::get().failRequest(VIDIOC_S_FMT, EINVAL, kIn, 1);
    EXPECT_EQ(-1, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(64u, f.fmt.pix_mp.width);
    Driver::get().alterAnswers(VIDIOC_S_FMT, nullptr);
    EXPECT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &f));
    EXPECT_EQ(64u, f.fmt.pix_mp.width);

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
    Driver::get().raiseEncoderError();  // not subscribed: dropped
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_KYN_VENC_ERROR;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
    Driver::get().raiseEncoderError();
    pollfd p{fd, POLLPRI, 0};
    ASSERT_EQ(1, poll(&p, 1, 1000));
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
    EXPECT_EQ(0, poll(&p, 1, 60000));
    EXPECT_EQ(1, poll(&p, 1, 1000));
    EXPECT_EQ(6, Driver::get().pollCalls());
    close(fd);
}

// The driver reads an input plane's bytes and writes up to a bitstream plane's length; a
// plane that reaches past its dma-buf is refused at queueing, as a kernel driver refuses
// it, instead of faulting when the driver maps it.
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
    const Case cases[] = {
            {"picture inside its buffer", kIn, 6144, 65536, 6144, 0, true},
            {"picture past its buffer", kIn, 100, 65536, 6144, 0, false},
            {"offset past its buffer", kIn, 6144, 65536, 6144, 16, false},
            {"offset that wraps", kIn, 6144, 65536, 0x200, 0xFFFFFF00u, false},
            {"bitstream room inside its buffer", kOut, 65536, 65536, 0, 0, true},
            {"bitstream room past its buffer", kOut, 16, 65536, 0, 0, false},
    };
    uint32_t next[2] = {0, 0};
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
