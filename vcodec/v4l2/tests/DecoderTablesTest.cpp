// The decoder's buffer-slot map and its configuration items, as tables.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>
#include <vcodec/v4l2/BufferSlotMap.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/V4L2Config.h>
#include <vcodec/v4l2/V4L2Device.h>

namespace vcodec::v4l2::test {
namespace {

using Driver = kyn::vcodec_driver::Driver;

// The order lists slots by ascending use count, so its front is the slot a new buffer should take.
// The test fills one map step by step, so each expectation rests on the calls before it.
TEST(BufferSlotMapTest, NewBuffersTakeTheLeastUsedSlotAndKnownOnesKeepTheirs) {
    BufferSlotMap<unsigned long, unsigned int> map;
    map.reset(4);
    EXPECT_EQ((std::vector<unsigned int>{0, 1, 2, 3}), map.order());
    map.setMap(10, 0);
    EXPECT_EQ((std::vector<unsigned int>{1, 2, 3, 0}), map.order());
    map.setMap(11, 1);
    // Slots 2 and 3 still have no buffer and stay in front; 0 and 1 have one each, and the tie
    // leaves 0 ahead of 1.
    EXPECT_EQ((std::vector<unsigned int>{2, 3, 0, 1}), map.order());
    // A known buffer keeps its slot and counts nothing.
    map.setMap(10, 2);
    // Starts at a number that is no slot of this map, so a lookup that succeeds without writing
    // its result fails the next check.
    unsigned int slot = 99;
    ASSERT_TRUE(map.find(10, &slot));
    EXPECT_EQ(0u, slot);
    EXPECT_EQ(0, map.useCount(2));
    // A slot the map did not create is not counted.
    map.setMap(12, 9);
    EXPECT_EQ(0, map.useCount(9));
    EXPECT_EQ((std::vector<unsigned int>{2, 3, 0, 1}), map.order());
    // Two buffers in one slot put it behind those with one.
    map.setMap(13, 0);
    EXPECT_EQ(2, map.useCount(0));
    EXPECT_EQ(0u, map.order().back());
    // After a reset every buffer is new.
    map.reset(2);
    // Slot 0 held two buffers before the reset, yet leads the new order: the counts are dropped
    // together with the mappings.
    EXPECT_FALSE(map.find(10, &slot));
    EXPECT_EQ((std::vector<unsigned int>{0, 1}), map.order());
}

class DecoderItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Driver::get().reset();
        Driver::get().setNodes({{0, KYN_VCODEC_DEC_DRIVER_NAME}});
        Driver::get().setMinBuffers(0, 12);
        device = std::make_shared<V4L2Device>(KYN_VCODEC_DEC_DRIVER_NAME, false,
                                              "c2.kyn.avc.decoder.v4l2");
        // A fatal failure here makes gtest skip the test body, so no test runs with a null set;
        // TearDown still runs.
        ASSERT_TRUE(device->DeviceOpen());
        set = std::make_shared<V4L2Config>(false, config, device);
    }
    void TearDown() override {
        // Reverse of the set-up order: the set was built on the device and goes first, and the
        // driver is reset once the fixture has let go of both.
        set.reset();
        device.reset();
        Driver::get().reset();
    }
    void write(const char* key, uint32_t value) {
        config->setValue<uint32_t>(key, value);
        config->push_all();
    }
    // The values sent under |id|, in order.
    static std::vector<int32_t> sent(uint32_t id) {
        // Empty when nothing was sent under the id, which is how the tables express a control that
        // must stay away.
        std::vector<int32_t> out;
        for (const auto& c : Driver::get().controls(id)) out.push_back(c.value);
        return out;
    }

    // gtest builds a new fixture for each test, so values written in one test do not reach the
    // next.
    std::shared_ptr<vcodec::Config> config = std::make_shared<vcodec::Config>();
    std::shared_ptr<V4L2Device> device;
    std::shared_ptr<V4L2Config> set;
};

TEST_F(DecoderItemsTest, ControlsGoOutInTheirPhasesOnlyWhenSet) {
    struct Case {
        const char* key;
        uint32_t value;
        uint32_t phase;
        uint32_t id;
        std::vector<int32_t> expected;
    };
    // Rows run in order on one config, so a row with 0 also checks that a value set earlier is
    // switched off again. Sent values need not equal the written ones: level index 3 goes out as
    // 13, and thumbnail modes 1 and 7 both go out as 6. The frame size takes two controls under
    // one id, width then height; the height is not written here, hence 1920 followed by 0.
    const Case cases[] = {
            {"kyn.ext.vdec.sw.buf.level.index",
             3,
             PHASE_RUNNING,
             V4L2_CID_KYN_VDEC_SW_BUF_LEVEL,
             {13}},
            {"kyn.ext.vdec.sw.buf.level.index",
             0,
             PHASE_RUNNING,
             V4L2_CID_KYN_VDEC_SW_BUF_LEVEL,
             {}},
            {"kyn.ext.vdec.sw.buf.level.index", 3, PHASE_INIT, V4L2_CID_KYN_VDEC_SW_BUF_LEVEL, {}},
            {"kyn.ext.vdec.wait.keyframe", 1, PHASE_INIT, V4L2_CID_KYN_VDEC_WAIT_KEY_FRAME, {1}},
            {"kyn.ext.vdec.wait.keyframe", 0, PHASE_INIT, V4L2_CID_KYN_VDEC_WAIT_KEY_FRAME, {}},
            {"kyn.vdec.thumbnail.mode", 1, PHASE_INIT, V4L2_CID_KYN_VDEC_THUMBNAIL_MODE, {6}},
            {"kyn.vdec.thumbnail.mode", 7, PHASE_INIT, V4L2_CID_KYN_VDEC_THUMBNAIL_MODE, {6}},
            {"kyn.vdec.thumbnail.mode", 0, PHASE_INIT, V4L2_CID_KYN_VDEC_THUMBNAIL_MODE, {}},
            // The frame size goes out at every start and sequence change, 0 x 0 too.
            {"kyn.vdec.frame.size.width", 0, PHASE_INIT, V4L2_CID_KYN_VDEC_FRAME_SIZE, {0, 0}},
            {"kyn.vdec.frame.size.width",
             1920,
             PHASE_SEQUENCE,
             V4L2_CID_KYN_VDEC_FRAME_SIZE,
             {1920, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.value));
        write(c.key, c.value);
        // Without this the sends of earlier rows would count too: the row for thumbnail mode 7
        // would see 6 twice.
        Driver::get().clearRecords();
        set->setToDriver(c.phase);
        EXPECT_EQ(c.expected, sent(c.id));
    }
    // Every start sends the switches again.
    write("kyn.ext.vdec.wait.keyframe", 1);
    Driver::get().clearRecords();
    set->setToDriver(PHASE_INIT);
    // Nothing is written between the two starts, so the second 1 shows that an unchanged value is
    // not held back.
    set->setToDriver(PHASE_INIT);
    EXPECT_EQ((std::vector<int32_t>{1, 1}), sent(V4L2_CID_KYN_VDEC_WAIT_KEY_FRAME));
}

TEST_F(DecoderItemsTest, CropIsReadBackAndKeptWhenTheDriverRefuses) {
    Driver::get().alterAnswers(VIDIOC_G_CROP, [](void* record) {
        static_cast<v4l2_crop*>(record)->c = {16, 8, 1920, 1072};
    });
    set->getFromDriver(PHASE_FRAME_INFO);
    // Values read from the driver are looked up in the config after this refresh, which therefore
    // has to come between the read and the checks.
    config->refresh_all();
    EXPECT_EQ(16u, *config->getValue<uint32_t>("raw.crop.left"));
    EXPECT_EQ(8u, *config->getValue<uint32_t>("raw.crop.top"));
    EXPECT_EQ(1920u, *config->getValue<uint32_t>("raw.crop.width"));
    EXPECT_EQ(1072u, *config->getValue<uint32_t>("raw.crop.height"));
    // A refused read says nothing about the pictures: the rectangle stays.
    Driver::get().failRequest(VIDIOC_G_CROP, EIO);
    set->getFromDriver(PHASE_SEQUENCE);
    config->refresh_all();
    EXPECT_EQ(1920u, *config->getValue<uint32_t>("raw.crop.width"));
    EXPECT_EQ(1072u, *config->getValue<uint32_t>("raw.crop.height"));
}

TEST_F(DecoderItemsTest, FormatsCarryTheDecoderValues) {
    write("input.media-type", V4L2_PIX_FMT_H264);
    write("input.buffers.max-size", 0);
    write("raw.pixel-format", V4L2_PIX_FMT_NV12);
    set->setToDriver(PHASE_INIT);
    EXPECT_EQ(0u, set->error);
    // V4L2 names queues from the host's side: OUTPUT carries the coded stream into the decoder,
    // CAPTURE brings the pictures out.
    const auto coded = Driver::get().formatsSet(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(1u, coded.size());
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PIX_FMT_H264), coded[0].fmt.pix_mp.pixelformat);
    const auto pictures = Driver::get().formatsSet(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    ASSERT_EQ(1u, pictures.size());
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PIX_FMT_NV12), pictures[0].fmt.pix_mp.pixelformat);
    // A format the decoder does not take fails the start.
    write("raw.pixel-format", V4L2_PIX_FMT_RGB24);
    // The coded format is still the H.264 accepted above, so the changed picture format alone
    // accounts for the error.
    set->setToDriver(PHASE_INIT);
    EXPECT_EQ(1u, set->error);
}

}  // namespace
}  // namespace vcodec::v4l2::test
