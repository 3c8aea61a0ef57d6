// The exporter node hands pictures to a codec node as dma-bufs, as a capture device does.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::NodeSpec;

namespace {

// Drives a codec node at /dev/video0 and a capture-only exporter at /dev/video1 through plain open
// and ioctl calls. The fixture resets the shared driver, lays out both nodes and opens them before
// a test body runs, then closes them and resets again. One test checks what the exporter answers
// and refuses. The other allocates buffers on the exporter, exports one as a descriptor and queues
// that descriptor on the codec's OUTPUT queue.
constexpr uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kOutput = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;

// Folds the result and errno into one value, so a single comparison checks both that a request
// failed and why.
int xioctl(int fd, unsigned long request, void* arg) {
    return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

class ExporterNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Driver::get().reset();
        // The layout is set after the reset, which would replace it, and before the opens, which
        // look the nodes up in it.
        Driver::get().setNodes({{0, "kyn-vcodec-enc", NodeSpec::Fault::None},
                                {1, "kyn-dmabuf", NodeSpec::Fault::None}});
        codec = open("/dev/video0", O_RDWR | O_NONBLOCK);
        exporter = open("/dev/video1", O_RDWR | O_NONBLOCK);
        ASSERT_GE(codec, 0);
        ASSERT_GE(exporter, 0);
    }
    void TearDown() override {
        close(codec);
        close(exporter);
        Driver::get().reset();
    }
    // A failed open leaves -1 here too. TearDown runs even when an ASSERT in SetUp fails, and
    // close(-1) merely returns EBADF.
    int codec = -1;
    int exporter = -1;
};

// A capture-only device of the codec's picture formats; nothing of a codec.
TEST_F(ExporterNodeTest, IsACaptureDeviceOfPictures) {
    v4l2_capability cap{};
    ASSERT_EQ(0, xioctl(exporter, VIDIOC_QUERYCAP, &cap));
    EXPECT_STREQ("kyn-dmabuf", reinterpret_cast<char*>(cap.driver));
    // Compared for equality rather than by single bits, so an extra memory-to-memory or OUTPUT
    // capability would fail as well.
    EXPECT_EQ(static_cast<uint32_t>(V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING |
                                    V4L2_CAP_EXT_PIX_FORMAT),
              cap.device_caps);
    v4l2_fmtdesc d{};
    d.type = kCapture;
    ASSERT_EQ(0, xioctl(exporter, VIDIOC_ENUM_FMT, &d));
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PIX_FMT_NV12), d.pixelformat);
    EXPECT_EQ(0u, d.flags);
    d.type = kOutput;
    EXPECT_EQ(EINVAL, xioctl(exporter, VIDIOC_ENUM_FMT, &d));

    v4l2_format f{};
    f.type = kCapture;
    f.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
    f.fmt.pix_mp.width = 320;
    f.fmt.pix_mp.height = 240;
    ASSERT_EQ(0, xioctl(exporter, VIDIOC_S_FMT, &f));
    EXPECT_EQ(kCapture, f.type);
    // NV12 takes 12 bits a pixel: 320 x 240 = 76800 luma bytes and half as many for chroma, 115200
    // in all.
    EXPECT_EQ(320u * 240 * 3 / 2, f.fmt.pix_mp.plane_fmt[0].sizeimage);
    v4l2_format got{};
    got.type = kCapture;
    ASSERT_EQ(0, xioctl(exporter, VIDIOC_G_FMT, &got));
    EXPECT_EQ(320u, got.fmt.pix_mp.width);
    f.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
    EXPECT_EQ(EINVAL, xioctl(exporter, VIDIOC_TRY_FMT, &f));

    v4l2_requestbuffers r{};
    r.count = 1;
    r.type = kOutput;
    r.memory = V4L2_MEMORY_MMAP;
    // The request exists on this node but the queue does not, hence EINVAL; the control and
    // encoder requests below do not exist here at all, hence ENOTTY.
    EXPECT_EQ(EINVAL, xioctl(exporter, VIDIOC_REQBUFS, &r));
    v4l2_control c{V4L2_CID_MPEG_VIDEO_BITRATE, 0};
    EXPECT_EQ(ENOTTY, xioctl(exporter, VIDIOC_G_CTRL, &c));
    v4l2_encoder_cmd stop{};
    stop.cmd = V4L2_ENC_CMD_STOP;
    EXPECT_EQ(ENOTTY, xioctl(exporter, VIDIOC_ENCODER_CMD, &stop));
}

// Its exported buffers go into the codec as pictures; the codec's answer shows each plane as
// it took it: the dma-buf's length, and the whole plane for a picture queued without a size.
TEST_F(ExporterNodeTest, ItsBuffersAreImportedByTheCodec) {
    v4l2_requestbuffers r{};
    r.count = 2;
    r.type = kCapture;
    r.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(0, xioctl(exporter, VIDIOC_REQBUFS, &r));
    ASSERT_EQ(2u, r.count);
    v4l2_exportbuffer e{};
    e.type = kCapture;
    e.index = 1;
    e.flags = O_CLOEXEC | O_RDWR;
    ASSERT_EQ(0, xioctl(exporter, VIDIOC_EXPBUF, &e));

    r = {};
    r.count = 2;
    r.type = kOutput;
    r.memory = V4L2_MEMORY_DMABUF;
    ASSERT_EQ(0, xioctl(codec, VIDIOC_REQBUFS, &r));
    v4l2_format picture{};
    picture.type = kOutput;
    ASSERT_EQ(0, xioctl(codec, VIDIOC_G_FMT, &picture));
    // The exporter kept its default format, so its buffers must match the codec's default picture
    // size for the length check below to hold.
    const uint32_t size = picture.fmt.pix_mp.plane_fmt[0].sizeimage;

    struct Case {
        const char* what;
        uint32_t index, bytesused, wantBytesused;
    };
    const Case cases[] = {
            {"a picture without a size", 0, 0, size},
            {"a picture with its size", 1, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        v4l2_plane plane{};
        plane.m.fd = e.fd;
        plane.bytesused = c.bytesused;
        v4l2_buffer b{};
        b.type = kOutput;
        b.memory = V4L2_MEMORY_DMABUF;
        b.index = c.index;
        b.m.planes = &plane;
        b.length = 1;
        ASSERT_EQ(0, xioctl(codec, VIDIOC_QBUF, &b));
        EXPECT_EQ(c.wantBytesused, plane.bytesused);
        // The length went in as 0, so this value was filled in by the codec from the dma-buf.
        EXPECT_EQ(size, plane.length);
    }
    // An empty picture flagged last ends the stream and stays empty.
    uint32_t type = kOutput;
    // Stream-off hands queued buffers back, so slot 0, used by the first case, can be queued
    // again.
    ASSERT_EQ(0, xioctl(codec, VIDIOC_STREAMOFF, &type));
    v4l2_plane plane{};
    plane.m.fd = e.fd;
    v4l2_buffer b{};
    b.type = kOutput;
    b.memory = V4L2_MEMORY_DMABUF;
    b.flags = V4L2_BUF_FLAG_LAST;
    b.m.planes = &plane;
    b.length = 1;
    ASSERT_EQ(0, xioctl(codec, VIDIOC_QBUF, &b));
    // Without the LAST flag the same 0 would have become the full plane size, as in the first
    // case.
    EXPECT_EQ(0u, plane.bytesused);
    close(e.fd);
}

}  // namespace
