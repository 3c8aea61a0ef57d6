// The device wrapper against the stand-in driver: discovery, polling, streaming, slots,
// buffers, controls, formats and commands, with the driver's failure paths.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/V4L2Device.h>

namespace vcodec::v4l2 {
namespace {

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::NodeSpec;

constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

class V4L2DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { Driver::get().reset(); }
    void TearDown() override {
        device.reset();
        Driver::get().reset();
    }
    std::shared_ptr<V4L2Device> open() {
        device = std::make_shared<V4L2Device>(KYN_VCODEC_ENC_DRIVER_NAME, true,
                                              "c2.kyn.avc.encoder.v4l2");
        return device->DeviceOpen() ? device : nullptr;
    }
    size_t count(unsigned long request, int64_t key = -1) {
        size_t n = 0;
        for (const auto& r : Driver::get().requests(request))
            if (key < 0 || r.key == static_cast<uint32_t>(key)) ++n;
        return n;
    }
    // Formats and buffers on both queues, ready to queue.
    void prepare(int slots) {
        auto in = std::make_shared<v4l2_format>();
        in->fmt.pix_mp.width = 64;
        in->fmt.pix_mp.height = 64;
        in->fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
        ASSERT_TRUE(device->setInputFormat(in));
        auto out = std::make_shared<v4l2_format>();
        out->fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
        ASSERT_TRUE(device->setOutputFormat(out));
        device->setInputSlotCount(slots);
        device->setOutputSlotCount(slots);
    }
    int memfd(size_t size) {
        const int fd = memfd_create("plane", MFD_CLOEXEC);
        EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
        fds.push_back(fd);
        return fd;
    }
    std::shared_ptr<v4l2_buffer> filled(bool input, int slot, uint32_t bytes) {
        auto q = input ? device->queryInputBuffer(slot) : device->queryOutputBuffer(slot);
        if (!q) return nullptr;
        auto b = q->first;
        b->m.planes[0].m.fd = memfd(65536);
        b->m.planes[0].bytesused = bytes;
        return b;
    }
    ~V4L2DeviceTest() override {
        for (int fd : fds) ::close(fd);
    }

    std::shared_ptr<V4L2Device> device;
    std::vector<int> fds;
};

TEST_F(V4L2DeviceTest, DiscoveryAmongNodes) {
    struct Layout {
        const char* what;
        std::vector<NodeSpec> nodes;
        bool found;
        std::vector<int> attempts;  // nodes opened, in order (first ones only)
    };
    const Layout layouts[] = {
            {"no node", {}, false, {}},
            {"another driver only", {{0, "uvcvideo"}}, false, {}},
            {"encoder on node 3",
             {{0, "uvcvideo"},
              {1, "x", NodeSpec::Fault::OpenFails},
              {2, "x", NodeSpec::Fault::QueryCapFails},
              {3, "kyn-vcodec-enc"}},
             true,
             {0, 1, 2, 3}},
            {"name cut short", {{5, "kyn-vcodec-e"}}, true, {}},
            {"longer name", {{5, "kyn-vcodec-encoder"}}, false, {}},
            {"empty name", {{0, ""}, {9, "kyn-vcodec-enc"}}, true, {}},
            {"decoder node", {{0, "kyn-vcodec-dec"}}, false, {}},
    };
    for (const auto& l : layouts) {
        Driver::get().reset();
        Driver::get().setNodes(l.nodes);
        EXPECT_EQ(l.found, open() != nullptr) << l.what;
        const auto attempts = Driver::get().openAttempts();
        if (l.found) {
            EXPECT_EQ(1, Driver::get().openContexts()) << l.what;  // only the match stays open
        } else {
            EXPECT_EQ(256u, attempts.size()) << l.what;
            EXPECT_EQ(0, Driver::get().openContexts()) << l.what;
        }
        if (!l.attempts.empty()) {
            EXPECT_EQ(l.attempts, attempts) << l.what;
        }
        device.reset();
        EXPECT_EQ(0, Driver::get().openContexts()) << l.what;
    }
    // The empty name never matches: node 9 is the one found.
    Driver::get().setNodes({{0, ""}, {9, "kyn-vcodec-enc"}});
    ASSERT_TRUE(open());
    EXPECT_EQ(9, Driver::get().openAttempts().back());
}

TEST_F(V4L2DeviceTest, PollReadinessAndInterrupt) {
    ASSERT_TRUE(open());
    prepare(2);
    // Nothing to do yet: a set interrupt returns at once with 0, twice set is cleared once.
    device->PollSetInterrupt();
    device->PollSetInterrupt();
    auto r = device->DevicePoll();
    EXPECT_EQ(0, r->first);
    device->PollClearInterrupt();
    device->PollClearInterrupt();  // clearing a clear counter is not an error

    ASSERT_GE(device->EnqueBuffer(filled(false, 0, 0)), 0);
    ASSERT_GE(device->EnqueBuffer(filled(true, 0, 64 * 64 * 3 / 2)), 0);
    device->DeviceStreamOn(true, false);
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        device->DeviceStreamOn(false, true);
    });
    r = device->DevicePoll();  // the header is ready once the capture queue streams
    late.join();
    EXPECT_EQ(POLLIN, r->first);
    EXPECT_FALSE(r->second);
    // An interrupt wins over readiness; an event shows in second.
    Driver::get().raiseEncoderError();  // not subscribed
    device->PollSetInterrupt();
    r = device->DevicePoll();
    EXPECT_EQ(0, r->first);
    device->PollClearInterrupt();
    auto sub = std::make_shared<v4l2_event_subscription>();
    sub->type = V4L2_EVENT_KYN_VENC_ERROR;
    ASSERT_TRUE((device->Ioctl<VIDIOC_SUBSCRIBE_EVENT, v4l2_event_subscription>(sub)));
    Driver::get().raiseEncoderError();
    r = device->DevicePoll();
    EXPECT_TRUE(r->second);
    EXPECT_TRUE(device->DequeEvent());
    EXPECT_FALSE(device->DequeEvent());
    Driver::get().failPolls(1);
    EXPECT_LT(device->DevicePoll()->first, 0);
}

TEST_F(V4L2DeviceTest, SlotsFollowQueueingAndGrants) {
    ASSERT_TRUE(open());
    Driver::get().setMaxBuffers(6);
    prepare(8);
    EXPECT_EQ(6u, device->getAvailableInputSlotSize());
    EXPECT_EQ(0, device->getAvailableInputSlot());
    EXPECT_EQ(0, device->getAvailableInputSlot());  // stays free until queued
    ASSERT_EQ(0, device->EnqueBuffer(filled(true, 0, 100)));
    ASSERT_EQ(1, device->EnqueBuffer(filled(true, 1, 100)));
    EXPECT_EQ(2, device->getAvailableInputSlot());
    EXPECT_FALSE(device->isInputSlotAvailable(1));
    // A refused QBUF keeps the slot free.
    Driver::get().failRequest(VIDIOC_QBUF, EINVAL, kIn, 1);
    EXPECT_EQ(-1, device->EnqueBuffer(filled(true, 2, 100)));
    EXPECT_TRUE(device->isInputSlotAvailable(2));
    // While streaming, slot counts do not change.
    device->DeviceStreamOn(true, false);
    device->setInputSlotCount(3);
    EXPECT_EQ(4u, device->getAvailableInputSlotSize());
    device->DeviceStreamOff(true, false);
    device->resetInputSlotCount();
    EXPECT_EQ(6u, device->getAvailableInputSlotSize());
    // A refused REQBUFS leaves no slot.
    Driver::get().failRequest(VIDIOC_REQBUFS, ENOMEM, kOut);
    device->setOutputSlotCount(4);
    EXPECT_EQ(-1, device->getAvailableOutputSlot());
    // Suggested counts: the driver's answer, or 12 when it answers 0 or refuses.
    Driver::get().setMinBuffers(3, 0);
    EXPECT_EQ(3, device->getSuggestedInputSlotCount());
    EXPECT_EQ(12, device->getSuggestedOutputSlotCount());
    Driver::get().failRequest(VIDIOC_G_CTRL, EINVAL);
    EXPECT_EQ(12, device->getSuggestedInputSlotCount());
}

TEST_F(V4L2DeviceTest, DequeueReusesRecordAndCountsFailures) {
    ASSERT_TRUE(open());
    prepare(2);
    device->DeviceStreamOn(false, true);  // a queue that does not stream has nothing to dequeue
    EXPECT_FALSE(device->DequeOutputBuffer());  // nothing ready: EAGAIN, not counted
    EXPECT_EQ(0u, device->DQBUFOutputRetryCount);
    Driver::get().failRequest(VIDIOC_DQBUF, EIO, kOut, 2);
    EXPECT_FALSE(device->DequeOutputBuffer());
    EXPECT_FALSE(device->DequeOutputBuffer());
    EXPECT_EQ(2u, device->DQBUFOutputRetryCount);

    const int fd0 = filled(false, 0, 0)->m.planes[0].m.fd;
    auto b0 = device->queryOutputBuffer(0)->first;
    b0->m.planes[0].m.fd = fd0;
    ASSERT_EQ(0, device->EnqueBuffer(b0));
    auto b1 = filled(false, 1, 0);
    ASSERT_EQ(1, device->EnqueBuffer(b1));
    ASSERT_GE(device->EnqueBuffer(filled(true, 0, 64 * 64 * 3 / 2)), 0);
    device->DeviceStreamOn(true, true);
    device->DevicePoll();                      // the driver codes on a thread of its own
    auto first = device->DequeOutputBuffer();  // header
    ASSERT_TRUE(first);
    EXPECT_EQ(0u, device->DQBUFOutputRetryCount);
    EXPECT_EQ(0u, first->index);
    EXPECT_EQ(fd0, first->m.planes[0].m.fd);
    auto second = device->DequeOutputBuffer();
    ASSERT_TRUE(second);
    EXPECT_EQ(first.get(), second.get());  // one record per queue, reused
    EXPECT_EQ(1u, first->index);
    EXPECT_EQ((size_t)2, device->getAvailableOutputSlotSize());
    // Queued again, the slot leaves the free list; a second queueing is the driver's to refuse.
    ASSERT_EQ(0, device->EnqueBuffer(b0));
    EXPECT_FALSE(device->isOutputSlotAvailable(0));
    EXPECT_EQ(-1, device->EnqueBuffer(b0));
    EXPECT_EQ(1u, device->getAvailableOutputSlotSize());
}

// Answers a driver should never give: the record keeps its own plane array (as many planes
// as V4L2 allows, none written past it), another queue's record is no dequeue, and an index
// the driver never granted does not become a free slot.
TEST_F(V4L2DeviceTest, DequeueAnswersOutsideTheQueueAreContained) {
    ASSERT_TRUE(open());
    prepare(2);
    struct Case {
        const char* what;
        std::function<void(v4l2_buffer*)> alter;
        bool dequeued;
        uint32_t length;
        size_t freeSlots;  // after the dequeue; one slot stays queued
    };
    const Case cases[] = {
            {"every plane V4L2 allows, and more reported",
             [](v4l2_buffer* b) {
                 for (uint32_t i = 0; i < VIDEO_MAX_PLANES; ++i) b->m.planes[i].bytesused = 10 + i;
                 b->length = VIDEO_MAX_PLANES + 4;
             },
             true, VIDEO_MAX_PLANES, 1},
            {"another queue's type", [](v4l2_buffer* b) { b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE; },
             false, 1, 0},
            {"an index never granted", [](v4l2_buffer* b) { b->index = 7; }, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device->DeviceStreamOff(true, true);
        device->resetInputSlotCount();
        device->resetOutputSlotCount();
        ASSERT_GE(device->EnqueBuffer(filled(false, 0, 0)), 0);
        ASSERT_GE(device->EnqueBuffer(filled(false, 1, 0)), 0);
        ASSERT_GE(device->EnqueBuffer(filled(true, 0, 64 * 64 * 3 / 2)), 0);
        device->DeviceStreamOn(true, true);
        device->DevicePoll();  // the driver codes on a thread of its own
        Driver::get().alterAnswers(
                VIDIOC_DQBUF, [alter = c.alter](void* r) { alter(static_cast<v4l2_buffer*>(r)); });
        auto b = device->DequeOutputBuffer();  // the header
        Driver::get().alterAnswers(VIDIOC_DQBUF, nullptr);
        EXPECT_EQ(c.dequeued, b != nullptr);
        EXPECT_EQ(c.dequeued ? 0u : 1u, device->DQBUFOutputRetryCount);
        if (b) {
            EXPECT_EQ(c.length, b->length);
            EXPECT_EQ(kOut, b->type);
            if (c.length == VIDEO_MAX_PLANES) {
                EXPECT_EQ(10u + VIDEO_MAX_PLANES - 1, b->m.planes[VIDEO_MAX_PLANES - 1].bytesused);
            }
        }
        EXPECT_EQ(c.freeSlots, device->getAvailableOutputSlotSize());
        // The next dequeue uses the same record, with its own array and type.
        auto next = device->DequeOutputBuffer();
        ASSERT_TRUE(next);
        EXPECT_EQ(kOut, next->type);
        EXPECT_EQ(1u, next->length);
    }
}

TEST_F(V4L2DeviceTest, EndOfStreamWithoutPlanesSendsDeferredStop) {
    ASSERT_TRUE(open());
    prepare(2);
    auto eos = device->queryInputBuffer(0)->first;
    eos->length = 0;
    eos->flags = V4L2_BUF_FLAG_LAST;
    ASSERT_GE(device->EnqueBuffer(filled(false, 0, 0)), 0);
    device->DeviceStreamOn(true, false);
    EXPECT_EQ(-1, device->EnqueBuffer(eos));
    EXPECT_EQ(0u, count(VIDIOC_QBUF, kIn));
    EXPECT_EQ(0u, count(VIDIOC_ENCODER_CMD));  // deferred: the capture queue does not stream
    EXPECT_EQ(2u, device->getAvailableInputSlotSize());
    device->DeviceStreamOn(false, true);
    EXPECT_EQ(1u, count(VIDIOC_ENCODER_CMD, V4L2_ENC_CMD_STOP));
    // A deferred command does not outlive the stream it was meant for.
    device->DeviceStreamOff(true, true);
    device->resetInputSlotCount();
    device->resetOutputSlotCount();
    EXPECT_EQ(-1, device->EnqueBuffer(eos));
    device->DeviceStreamOff(true, true);
    ASSERT_GE(device->EnqueBuffer(filled(false, 0, 0)), 0);
    ASSERT_GE(device->EnqueBuffer(filled(true, 0, 100)), 0);
    device->DeviceStreamOn(true, true);
    EXPECT_EQ(1u, count(VIDIOC_ENCODER_CMD));
    // With one plane the end of stream is queued with its flag.
    auto last = filled(true, 1, 100);
    last->flags = V4L2_BUF_FLAG_LAST;
    EXPECT_EQ(1, device->EnqueBuffer(last));
    EXPECT_EQ(1u, count(VIDIOC_ENCODER_CMD));
}

TEST_F(V4L2DeviceTest, ControlsFormatsAndPrependHeader) {
    ASSERT_TRUE(open());
    // Three queued controls, the second refused: three requests, one refusal, queue empty.
    for (uint32_t id : {V4L2_CID_MPEG_VIDEO_BITRATE, V4L2_CID_MPEG_VIDEO_GOP_SIZE,
                        V4L2_CID_MPEG_VIDEO_H264_I_PERIOD}) {
        auto c = std::make_shared<v4l2_ext_control>();
        c->id = id;
        c->value = 7;
        device->setExtControl(c);
    }
    Driver::get().failRequest(VIDIOC_S_EXT_CTRLS, EINVAL, V4L2_CID_MPEG_VIDEO_GOP_SIZE);
    EXPECT_EQ(1, device->DeviceSubmitExtControls());
    EXPECT_EQ(3u, count(VIDIOC_S_EXT_CTRLS));
    EXPECT_EQ(0, device->DeviceSubmitExtControls());
    EXPECT_EQ(3u, count(VIDIOC_S_EXT_CTRLS));

    // Both formats come back as the driver set them (it raises a bitstream buffer too small).
    auto out = std::make_shared<v4l2_format>();
    out->fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
    out->fmt.pix_mp.plane_fmt[0].sizeimage = 1000;
    auto outAnswer = device->setOutputFormat(out);
    ASSERT_EQ(out, outAnswer);
    EXPECT_EQ(64u * 1024, out->fmt.pix_mp.plane_fmt[0].sizeimage);
    EXPECT_EQ(kOut, out->type);
    auto in = std::make_shared<v4l2_format>();
    in->fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
    in->fmt.pix_mp.width = 640;
    in->fmt.pix_mp.height = 360;
    ASSERT_TRUE(device->setInputFormat(in));
    EXPECT_EQ(640u * 360 * 3 / 2, in->fmt.pix_mp.plane_fmt[0].sizeimage);
    Driver::get().failRequest(VIDIOC_S_FMT, EINVAL, kIn, 1);
    EXPECT_FALSE(device->setInputFormat(in));
    EXPECT_TRUE(device->getInputFormat(nullptr));

    auto formats = device->getFormatEnum(true, false);
    ASSERT_EQ(6u, formats->size());
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PIX_FMT_NV12), (*formats)[0]->pixelformat);
    EXPECT_EQ(11u, device->getFormatEnum(true, true)->size());
    Driver::get().failRequest(VIDIOC_ENUM_FMT, EINVAL, kOut);
    EXPECT_EQ(6u, device->getFormatEnum(true, true)->size());
    EXPECT_TRUE(device->getFrameSizeEnum(V4L2_PIX_FMT_H264));
    EXPECT_FALSE(device->getFrameSizeEnum(V4L2_PIX_FMT_VP9));

    // Prepend header: set only when both controls were taken.
    Driver::get().failRequest(VIDIOC_S_CTRL, EINVAL, V4L2_CID_MPEG_VIDEO_HEADER_MODE, 1);
    device->setPrependHeaderToIdr(true);
    EXPECT_FALSE(device->getPrependHeaderToIdr());
    EXPECT_EQ(0u, count(VIDIOC_S_CTRL, V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR));
    Driver::get().failRequest(VIDIOC_S_CTRL, EINVAL, V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR, 1);
    device->setPrependHeaderToIdr(true);
    EXPECT_FALSE(device->getPrependHeaderToIdr());
    device->setPrependHeaderToIdr(true);
    EXPECT_TRUE(device->getPrependHeaderToIdr());
}

}  // namespace
}  // namespace vcodec::v4l2
