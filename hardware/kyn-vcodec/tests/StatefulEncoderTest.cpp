// The node as a stateful memory-to-memory encoder: what it tells a client about its formats
// and what the buffers of a stream carry, as outside V4L2 clients check them.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>
#include <vcodec/v4l2/KynVideoDev.h>

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::ProducedBuffer;

namespace {

constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr uint32_t kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr uint32_t kCodedBytes = 256 * 1024;

int xioctl(int fd, unsigned long request, void* arg) {
    return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

// A picture of noise, which codes to far more than a record keeps.
int noisePicture(uint32_t size = kPictureBytes) {
    const int fd = memfd_create("picture", MFD_CLOEXEC);
    EXPECT_EQ(0, ftruncate(fd, size));
    std::vector<uint8_t> bytes(size);
    uint32_t seed = 12345;
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    EXPECT_EQ(static_cast<ssize_t>(size), pwrite(fd, bytes.data(), bytes.size(), 0));
    return fd;
}

int emptyBuffer(size_t size) {
    const int fd = memfd_create("bitstream", MFD_CLOEXEC);
    EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    return fd;
}

class StatefulEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Driver::get().reset();
        fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        close(fd);
        unsetenv("KYN_VCODEC_STANDARD");
        Driver::get().reset();
    }

    std::vector<uint32_t> codedFormats() {
        std::vector<uint32_t> list;
        v4l2_fmtdesc d{};
        d.type = kOut;
        while (xioctl(fd, VIDIOC_ENUM_FMT, &d) == 0) {
            EXPECT_TRUE(d.flags & V4L2_FMT_FLAG_COMPRESSED);
            list.push_back(d.pixelformat);
            ++d.index;
        }
        return list;
    }

    void configure(uint32_t coded, uint32_t width = kWidth, uint32_t height = kHeight,
                   uint32_t codedBytes = kCodedBytes) {
        v4l2_format out{};
        out.type = kOut;
        out.fmt.pix_mp.pixelformat = coded;
        out.fmt.pix_mp.plane_fmt[0].sizeimage = codedBytes;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_S_FMT, &out));
        v4l2_format in{};
        in.type = kIn;
        in.fmt.pix_mp.width = width;
        in.fmt.pix_mp.height = height;
        in.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_S_FMT, &in));
        for (uint32_t type : {kIn, kOut}) {
            v4l2_requestbuffers r{};
            r.count = 4;
            r.type = type;
            r.memory = V4L2_MEMORY_DMABUF;
            ASSERT_EQ(0, xioctl(fd, VIDIOC_REQBUFS, &r));
        }
    }

    int queue(uint32_t type, uint32_t index, int memory, uint32_t bytes, uint32_t flags,
              const v4l2_timecode& tc, long usec) {
        v4l2_plane plane{};
        v4l2_buffer b{};
        b.type = type;
        b.index = index;
        b.memory = V4L2_MEMORY_DMABUF;
        b.m.planes = &plane;
        b.length = 1;
        b.flags = flags;
        b.timecode = tc;
        b.timestamp.tv_usec = usec;
        plane.m.fd = memory;
        plane.bytesused = bytes;
        return xioctl(fd, VIDIOC_QBUF, &b);
    }

    // Waits for the next buffer of |type| (the driver codes on its own thread).
    int dequeue(uint32_t type, v4l2_buffer* b) {
        pollfd p{fd, static_cast<short>(type == kOut ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, 5000) != 1) return ETIMEDOUT;
        *b = {};
        b->type = type;
        b->memory = V4L2_MEMORY_DMABUF;
        b->m.planes = &mPlane;
        b->length = 1;
        return xioctl(fd, VIDIOC_DQBUF, b);
    }

    int fd = -1;
    v4l2_plane mPlane{};
};

// The engine's node lists its private codes; loaded with only the standard interface it
// lists the standard ones and leaves the frame sizes' reserved words alone. Either way a
// picture format takes the sizes of the coded format chosen, and a code not listed has none.
TEST_F(StatefulEncoderTest, FormatsAndFrameSizesOfEachInterface) {
    struct Case {
        const char* standard;
        std::vector<uint32_t> coded;
        uint32_t hevc;
        uint32_t unlisted;
        bool privateWords;
    };
    const Case cases[] = {
            {nullptr,
             {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_H265, V4L2_PIX_FMT_MPEG4, V4L2_PIX_FMT_H263,
              V4L2_PIX_FMT_HEIF},
             V4L2_PIX_FMT_H265,
             V4L2_PIX_FMT_HEVC,
             true},
            {"1",
             {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC, V4L2_PIX_FMT_MPEG4, V4L2_PIX_FMT_H263},
             V4L2_PIX_FMT_HEVC,
             V4L2_PIX_FMT_H265,
             false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard ? "standard interface" : "engine's interface");
        close(fd);
        if (c.standard) setenv("KYN_VCODEC_STANDARD", c.standard, 1);
        Driver::get().reset();
        fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.coded, codedFormats());

        v4l2_frmsizeenum sizes{};
        sizes.pixel_format = c.hevc;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &sizes));
        EXPECT_EQ(static_cast<uint32_t>(V4L2_FRMSIZE_TYPE_STEPWISE), sizes.type);
        EXPECT_EQ(c.privateWords, sizes.reserved[0] != 0 || sizes.reserved[1] != 0);
        sizes = {};
        sizes.pixel_format = c.unlisted;
        EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &sizes));
        v4l2_format f{};
        f.type = kOut;
        f.fmt.pix_mp.pixelformat = c.unlisted;
        EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_TRY_FMT, &f));

        sizes = {};
        sizes.pixel_format = V4L2_PIX_FMT_NV12;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &sizes));
        EXPECT_EQ(4096u, sizes.stepwise.max_width);
        EXPECT_EQ(0u, sizes.reserved[0]);
        sizes.index = 1;
        EXPECT_EQ(EINVAL, xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &sizes));
    }
}

// Each bitstream buffer carries the timestamp, timecode and timestamp source of the picture
// it codes (the headers those of the first picture), with frame flags of its own; both
// queues count their buffers from 0 in every stream; the drain ends with the last buffer
// and the end-of-stream event; the records keep sizes and only a unit's first bytes.
TEST_F(StatefulEncoderTest, BuffersCarryTheirPicturesMetadataAndTheDrainEndsWithAnEvent) {
    ASSERT_NO_FATAL_FAILURE(configure(V4L2_PIX_FMT_H264));
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_EOS;
    ASSERT_EQ(0, xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub));
    const int picture = noisePicture();
    std::vector<int> bitstreams;
    for (int i = 0; i < 4; ++i) bitstreams.push_back(emptyBuffer(kCodedBytes));
    constexpr uint32_t kSource = V4L2_BUF_FLAG_TIMECODE | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;

    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        Driver::get().clearRecords();
        for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(0, queue(kOut, i, bitstreams[i], 0, 0, {}, 0));
        const v4l2_timecode first{V4L2_TC_TYPE_30FPS, 0, 1, 2, 3, 4, {}};
        const v4l2_timecode second{V4L2_TC_TYPE_30FPS, 0, 5, 6, 7, 8, {}};
        ASSERT_EQ(0, queue(kIn, 0, picture, kPictureBytes, kSource, first, 100));
        ASSERT_EQ(0, queue(kIn, 1, picture, kPictureBytes, 0, second, 200));
        for (uint32_t type : {kIn, kOut}) ASSERT_EQ(0, xioctl(fd, VIDIOC_STREAMON, &type));
        v4l2_encoder_cmd stop{};
        stop.cmd = V4L2_ENC_CMD_STOP;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_ENCODER_CMD, &stop));

        struct Want {
            long usec;
            uint32_t flags;  // of the buffer's own
            uint32_t sourceFlags;
            uint8_t frames;  // of the timecode, copied only when flagged
        };
        const Want wants[] = {{100, V4L2_BUF_FLAG_CODECCONFIG, kSource, 1},
                              {100, V4L2_BUF_FLAG_KEYFRAME, kSource, 1},
                              {200, 0, 0, 0},
                              {0, V4L2_BUF_FLAG_LAST, 0, 0}};
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE("bitstream buffer " + std::to_string(i));
            v4l2_buffer b{};
            ASSERT_EQ(0, dequeue(kOut, &b));
            EXPECT_EQ(i, b.sequence);
            EXPECT_EQ(wants[i].usec, b.timestamp.tv_usec);
            EXPECT_EQ(wants[i].flags, b.flags & (V4L2_BUF_FLAG_CODECCONFIG |
                                                 V4L2_BUF_FLAG_KEYFRAME | V4L2_BUF_FLAG_LAST));
            EXPECT_EQ(wants[i].sourceFlags, b.flags & kSource);
            EXPECT_EQ(wants[i].frames, b.timecode.frames);
            EXPECT_EQ(i == 3, mPlane.bytesused == 0);
        }
        for (uint32_t i = 0; i < 2; ++i) {
            v4l2_buffer b{};
            ASSERT_EQ(0, dequeue(kIn, &b));
            EXPECT_EQ(i, b.sequence);
            EXPECT_EQ(i == 0 ? kSource : 0u, b.flags & kSource);  // as the client queued it
        }
        v4l2_event e{};
        ASSERT_EQ(0, xioctl(fd, VIDIOC_DQEVENT, &e));
        EXPECT_EQ(static_cast<uint32_t>(V4L2_EVENT_EOS), e.type);

        const auto produced = Driver::get().produced();
        ASSERT_EQ(4u, produced.size());
        EXPECT_GT(produced[1].size, ProducedBuffer::kKeptBytes);  // noise codes large
        EXPECT_EQ(ProducedBuffer::kKeptBytes, produced[1].bytes.size());
        std::vector<uint8_t> head(ProducedBuffer::kKeptBytes);
        ASSERT_EQ(static_cast<ssize_t>(head.size()),
                  pread(bitstreams[1], head.data(), head.size(), 0));
        EXPECT_EQ(head, produced[1].bytes);  // written straight where the client reads it
        EXPECT_EQ(0u, produced[3].size);

        for (uint32_t type : {kIn, kOut}) ASSERT_EQ(0, xioctl(fd, VIDIOC_STREAMOFF, &type));
        v4l2_encoder_cmd start{};
        start.cmd = V4L2_ENC_CMD_START;
        ASSERT_EQ(0, xioctl(fd, VIDIOC_ENCODER_CMD, &start));
    }
    close(picture);
    for (int b : bitstreams) close(b);
}

// A picture that codes to more than its bitstream buffer holds fills the buffer and is handed
// out marked as damaged; the stream goes on with the next picture.
TEST_F(StatefulEncoderTest, APictureLargerThanItsBufferIsCutAndMarked) {
    constexpr uint32_t kBig = 1280 * 720 * 3 / 2, kSmall = 64 * 1024;
    ASSERT_NO_FATAL_FAILURE(configure(V4L2_PIX_FMT_H264, 1280, 720, kSmall));
    v4l2_control rate{V4L2_CID_MPEG_VIDEO_BITRATE, 50000000};
    ASSERT_EQ(0, xioctl(fd, VIDIOC_S_CTRL, &rate));
    const int picture = noisePicture(kBig);
    std::vector<int> bitstreams;
    for (uint32_t i = 0; i < 3; ++i) {
        bitstreams.push_back(emptyBuffer(kSmall));
        ASSERT_EQ(0, queue(kOut, i, bitstreams[i], 0, 0, {}, 0));
    }
    ASSERT_EQ(0, queue(kIn, 0, picture, kBig, 0, {}, 100));
    for (uint32_t type : {kIn, kOut}) ASSERT_EQ(0, xioctl(fd, VIDIOC_STREAMON, &type));
    v4l2_buffer b{};
    ASSERT_EQ(0, dequeue(kOut, &b));
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_CODECCONFIG);
    ASSERT_EQ(0, dequeue(kOut, &b));
    EXPECT_EQ(kSmall, mPlane.bytesused);
    EXPECT_EQ(static_cast<uint32_t>(V4L2_BUF_FLAG_ERROR | V4L2_BUF_FLAG_KEYFRAME),
              b.flags & (V4L2_BUF_FLAG_ERROR | V4L2_BUF_FLAG_KEYFRAME));
    ASSERT_EQ(0, dequeue(kIn, &b));
    ASSERT_EQ(0, queue(kIn, 0, picture, kBig, 0, {}, 200));  // the same picture again: small
    ASSERT_EQ(0, dequeue(kOut, &b));
    EXPECT_EQ(200, b.timestamp.tv_usec);
    EXPECT_GT(mPlane.bytesused, 0u);
    EXPECT_LT(mPlane.bytesused, kSmall);
    EXPECT_FALSE(b.flags & V4L2_BUF_FLAG_ERROR);
    close(picture);
    for (int f : bitstreams) close(f);
}

}  // namespace
