// The configuration set as the encoder component uses it: values written at start-up,
// applied by the engine's start, and the request stream the driver received.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <vcodec/ConfigKeys.h>

#include "EngineFixture.h"
#include "KeyColumnCheck.h"

namespace vcodec::v4l2::test {
namespace {

// What key holds depends on the request: an event type for a subscription, a control id for the
// control requests, and a buffer type for stream parameters, formats, selection and buffer
// requests.
struct Expected {
    unsigned long request;
    uint32_t key;
};

// V4L2 names the queues from the application's side: OUTPUT carries raw pictures to the driver,
// and CAPTURE brings the bitstream back.
constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

class V4L2ConfigTest : public EngineTest {};

TEST_F(V4L2ConfigTest, StartSendsEveryItemInRegistrationOrder) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    // Requests sent while the engine was being built would otherwise stand ahead of the table and
    // shift every index.
    Driver::get().clearRecords();
    engine->Start();
    ASSERT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());

    // The order is part of the check. An item that acts at once sends its request when it is
    // visited, while a queued control waits until those are done. The coded format goes out before
    // the picture format. The profile and level controls of MPEG-4, H.264 and HEVC are all sent,
    // although the coded format is H.264. A newly registered item that sends a request needs a row
    // at its own position.
    const Expected expected[] = {
            {VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_KYN_VENC_ERROR},
            // Items that act at once, in registration order.
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_COLOR_DESC},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_SECURE_MODE},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_SECURE_MODE_2},
            {VIDIOC_S_PARM, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_OPERATING_RATE},
            {VIDIOC_S_CTRL, V4L2_CID_MPEG_VIDEO_BITRATE_MODE},
            {VIDIOC_S_CTRL, V4L2_CID_MPEG_VIDEO_HEADER_MODE},
            {VIDIOC_S_CTRL, V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR},
            {VIDIOC_S_CTRL, V4L2_CID_MPEG_VIDEO_B_FRAMES},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_HIGH_QUALITY},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_DUMMY_NAL},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_TILE_LAYOUT},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_VENC_TEMPORAL_LAYER},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_REFP_TYPE0},
            {VIDIOC_S_FMT, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE},
            {VIDIOC_S_FMT, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE},
            {VIDIOC_S_SELECTION, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_QP_CTRL_MODE},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_MAX_WIDTH},
            {VIDIOC_S_CTRL, V4L2_CID_KYN_VENC_MAX_HEIGHT},
            // Then the queued controls, one request each, in visiting order.
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_MPEG4_PROFILE},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_H264_PROFILE},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_HEVC_PROFILE},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_MPEG4_LEVEL},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_H264_LEVEL},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_HEVC_LEVEL},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_BITRATE},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_GOP_SIZE},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_MPEG_VIDEO_H264_I_PERIOD},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_VENC_MAX_REF_COUNT},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_VENC_MAX_QP},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_VENC_MIN_QP},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_VENC_FRAME_QP},
            {VIDIOC_S_EXT_CTRLS, V4L2_CID_KYN_VENC_IP_QP_DELTA},
            // Slots: the suggested counts, each queue freed and asked again.
            {VIDIOC_G_CTRL, V4L2_CID_MIN_BUFFERS_FOR_OUTPUT},
            {VIDIOC_REQBUFS, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE},
            {VIDIOC_REQBUFS, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE},
            {VIDIOC_G_CTRL, V4L2_CID_MIN_BUFFERS_FOR_CAPTURE},
            {VIDIOC_REQBUFS, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE},
            {VIDIOC_REQBUFS, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE},
    };
    const auto got = Driver::get().requests();
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(std::size(expected), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(expected[i].request, got[i].request) << "request " << i;
        EXPECT_EQ(expected[i].key, got[i].key)
                << std::hex << "request " << i << " key " << got[i].key;
    }

    // What the values carried.
    auto value = [](uint32_t id) {
        auto c = Driver::get().controls(id);
        // The last value sent counts. INT32_MIN marks a control that was not sent, since 0 or -1
        // could be real values: the frame QP below is -1.
        return c.empty() ? INT32_MIN : c.back().value;
    };
    EXPECT_EQ(2000000, value(V4L2_CID_MPEG_VIDEO_BITRATE));
    // Controls carry driver codes, not Codec2 values. For H.264 profiles, the table pairs code 4
    // with 0x5004.
    EXPECT_EQ(4, value(V4L2_CID_MPEG_VIDEO_H264_PROFILE));
    EXPECT_EQ(11, value(V4L2_CID_MPEG_VIDEO_HEVC_LEVEL));
    EXPECT_EQ(-1, value(V4L2_CID_KYN_VENC_FRAME_QP));
    EXPECT_EQ(30, value(V4L2_CID_KYN_VENC_OPERATING_RATE));
    const auto in = Driver::get().formatsSet(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE).back();
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PIX_FMT_NV12), in.fmt.pix_mp.pixelformat);
    EXPECT_EQ(64u, in.fmt.pix_mp.width);
    EXPECT_EQ(64u, in.fmt.pix_mp.height);
    const auto out = Driver::get().formatsSet(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE).back();
    // The coded format is sent with width 0, as the picture size travels with the format of the
    // raw queue.
    EXPECT_EQ(0u, out.fmt.pix_mp.width);
    EXPECT_EQ(static_cast<uint32_t>(V4L2_PIX_FMT_H264), out.fmt.pix_mp.pixelformat);
    EXPECT_EQ(128u * 1024, out.fmt.pix_mp.plane_fmt[0].sizeimage);
    const auto colour = Driver::get().controls(V4L2_CID_KYN_COLOR_DESC).back().payload;
    // The payload must have its full size before its first byte is read.
    ASSERT_EQ(68u, colour.size());
    EXPECT_EQ(1, colour[0]);

    // The component reads what the driver settled.
    EXPECT_EQ(64u * 64 * 3 / 2, *config->getValue<uint32_t>("input.buffers.max-size"));
    // The bitstream size has no formula like the 64 * 64 * 3 / 2 = 6144 bytes of the picture. It
    // is the sizeimage sent with the coded format, 131072 bytes.
    EXPECT_EQ(128u * 1024, *config->getValue<uint32_t>("output.buffers.max-size"));
    EXPECT_EQ(64u, *config->getValue<uint32_t>("raw.size.width"));
}

// The store each variant builds holds its column of the key table, with the table's sizes.
TEST_F(V4L2ConfigTest, EachVariantRegistersItsKeyColumn) {
    const struct {
        const char* name;
        uint32_t column;
    } cases[] = {
            {"c2.kyn.avc.encoder.v4l2", vcodec::KEY_COLUMN_V4L2_E},
            {"c2.kyn.hevc.decoder.v4l2", vcodec::KEY_COLUMN_V4L2_D},
    };
    // The loop builds an encoder and then a decoder, so both nodes have to exist before it begins.
    Driver::get().setNodes({{0, "kyn-vcodec-enc"}, {1, "kyn-vcodec-dec"}});
    for (const auto& c : cases) {
        ASSERT_TRUE(makeEngine(c.name)) << c.name;
        EXPECT_TRUE(vcodec::test::registersKeyColumn(*config, c.column)) << c.name;
        // The engine is shut down and released before the store, and both are gone before the next
        // variant is built.
        engine->Destroy();
        engine.reset();
        config.reset();
    }
}

TEST_F(V4L2ConfigTest, ItemValueRules) {
    ASSERT_TRUE(makeEngine("c2.kyn.hevc.encoder.v4l2"));
    // The start-up values come first, so that the writes below replace them.
    writeStartupConfig();
    // These writes leave out the notify argument, so nothing is sent until Start visits the items.
    auto set = [this](const char* key, int32_t v) { config->setValue<int32_t>(key, v); };
    set("algo.quality", 100);
    set("algo.bitrate-mode", 0);
    set("kyn.ext.hdr.mode", 1);
    set("kyn.ext.wechat.mode", 9);
    set("kyn.ext.wfd.mode", 0);
    set("coded.tile-layout.tile.width", 512);
    set("coded.tile-layout.tile.height", 512);
    set("kyn.venc.level.tier", 1);
    set("kyn.venc.dynamic.refp.frame.refp-type", 2);
    set("raw.crop.left", 16);
    set("raw.crop.top", 8);
    Driver::get().clearRecords();
    engine->Start();

    // Collects all values sent for a control, in order, so that a duplicate or an unsent control
    // shows up as well as a wrong value.
    auto values = [](uint32_t id) {
        std::vector<int32_t> v;
        for (const auto& c : Driver::get().controls(id)) v.push_back(c.value);
        return v;
    };
    EXPECT_EQ((std::vector<int32_t>{18}), values(V4L2_CID_KYN_VENC_QUALITY_I));
    EXPECT_EQ((std::vector<int32_t>{18}), values(V4L2_CID_KYN_VENC_QUALITY_B));
    // Bitrate mode 0 sends no request here, whereas the start-up configuration in the first test
    // does send one.
    EXPECT_TRUE(values(V4L2_CID_MPEG_VIDEO_BITRATE_MODE).empty());
    // HDR, then WeChat: the last one sent holds; the key's own value is not sent.
    EXPECT_EQ((std::vector<int32_t>{KYN_VENC_SCENARIO_HDR, KYN_VENC_SCENARIO_WECHAT}),
              values(V4L2_CID_KYN_VENC_SCENARIO));
    // Width and height share one word, 16 bits apart: 512 is 0x200, and 0x200 << 16 | 0x200 is
    // 0x2000200.
    EXPECT_EQ((std::vector<int32_t>{0x2000200}), values(V4L2_CID_KYN_VENC_TILE_LAYOUT));
    EXPECT_EQ((std::vector<int32_t>{1}),
              values(V4L2_CID_MPEG_VIDEO_HEVC_TIER));           // an HEVC codec name
    EXPECT_TRUE(values(V4L2_CID_KYN_VENC_REFP_TYPE0).empty());  // "invalid type"
    EXPECT_TRUE(values(V4L2_CID_KYN_VENC_REFP_TYPE1).empty());
    // Left and top are separate keys of one rectangle, so writing both must still lead to a single
    // selection request.
    const auto sel = Driver::get().requests(VIDIOC_S_SELECTION);
    ASSERT_EQ(1u, sel.size());

    // A notified sync-frame request goes out at once and reads 0 afterwards.
    Driver::get().clearRecords();
    // The third argument notifies the engine, which sends the control without another Start.
    config->setValue<uint32_t>("coding.request-sync-frame", 1, true);
    EXPECT_EQ((std::vector<int32_t>{1}), values(V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME));
    EXPECT_EQ(0u, *config->getValue<uint32_t>("coding.request-sync-frame"));
    config->setValue<uint32_t>("coding.request-sync-frame", 0, true);
    // Writing 0 sends nothing, so the count stays at the one request made above.
    EXPECT_EQ(1u, values(V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME).size());
}

TEST_F(V4L2ConfigTest, RefusedFormatFailsTheStartUntilReset) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    for (uint32_t type : {V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
        // The driver refuses this buffer type's format once. The second Start below therefore
        // fails because of the remembered failure and not because of a new refusal.
        Driver::get().failRequest(VIDIOC_S_FMT, EINVAL, type, 1);
        engine->Start();
        EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
        // The items after the refused one were still applied.
        EXPECT_FALSE(Driver::get().requests(VIDIOC_S_CTRL).empty());
        engine->Start();  // the set keeps its failure
        EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
        engine->Reset();  // a reset begins afresh
        engine->Start();
        EXPECT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
        // Leaves the IDLE state, so that the next buffer type is tried on an engine that has been
        // reset.
        engine->Reset();
    }
    // Two failed starts for each of two buffer types make four error events. The successful starts
    // add none.
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 3, 3}), recorder.eventSubTypes());
    for (const auto& e : recorder.events) EXPECT_EQ("initDriver failed", e->message);
}

// The driver may round a picture size to its coding block; any other change of a format
// fails the start, and the bitstream buffer size it asks for is the one the engine requests.
TEST_F(V4L2ConfigTest, FormatsTheDriverChangesAreCheckedAtStart) {
    // alter edits the driver's answer in place, for the queue given by type. started tells whether
    // the engine must accept that answer.
    struct Case {
        const char* what;
        uint32_t type;
        std::function<void(v4l2_pix_format_mplane&)> alter;
        bool started;
    };
    // The sizes are measured against the 640x360 written below. A width of 703, 63 more, is
    // accepted and 704, 64 more, is refused. Height may also shrink, here from 360 to 344, while
    // 4096 is far outside the margin. A changed pixel format is refused on either queue, but a
    // larger bitstream buffer is accepted.
    const Case cases[] = {
            {"size rounded up", kIn,
             [](v4l2_pix_format_mplane& p) {
                 p.width += 63;
                 p.height += 32;
             },
             true},
            {"size rounded down", kIn, [](v4l2_pix_format_mplane& p) { p.height -= 16; }, true},
            {"width refused", kIn, [](v4l2_pix_format_mplane& p) { p.width += 64; }, false},
            {"height refused", kIn, [](v4l2_pix_format_mplane& p) { p.height = 4096; }, false},
            {"picture format refused", kIn,
             [](v4l2_pix_format_mplane& p) { p.pixelformat = V4L2_PIX_FMT_NV21; }, false},
            {"coded format refused", kOut,
             [](v4l2_pix_format_mplane& p) { p.pixelformat = V4L2_PIX_FMT_H265; }, false},
            {"bitstream buffers larger", kOut,
             [](v4l2_pix_format_mplane& p) { p.plane_fmt[0].sizeimage = 300000; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's engine ends before the driver and the recorder are cleared, so its
        // shutdown leaves no trace in the new case. The first round may have no engine yet.
        if (engine) engine->Destroy();
        Driver::get().reset();
        {
            // The scope ends before makeEngine, so the lock is not held while a new engine starts
            // up.
            std::lock_guard<std::mutex> l(recorder.mLock);
            recorder.events.clear();
            recorder.inputs.clear();
            recorder.requestedSizes.clear();
        }
        ASSERT_TRUE(makeEngine());
        writeStartupConfig(640, 360);
        // The hook copies type and alter, so it does not depend on the loop variable while the
        // driver holds it.
        Driver::get().alterAnswers(VIDIOC_S_FMT, [type = c.type, alter = c.alter](void* record) {
            auto* f = static_cast<v4l2_format*>(record);
            // Both queues set their format through this request, so the hook has to pick out the
            // one under test.
            if (f->type == type) alter(f->fmt.pix_mp);
        });
        engine->Start();
        EXPECT_EQ(c.started ? vcodec::VCODEC_STATE_IDLE : vcodec::VCODEC_STATE_INIT,
                  engine->getState());
        EXPECT_EQ(c.started ? std::vector<uint32_t>{} : std::vector<uint32_t>{3},
                  recorder.eventSubTypes());
        // The checks below need a running engine.
        if (!c.started) continue;
        // What the component reads back is what the driver settled.
        const auto in = Driver::get().formatsSet(kIn).back();  // as sent
        // The driver records formats as they were sent, so the same change is applied again to get
        // its answer: 640x360 becomes 703x392 in the first case. A change on the coded queue
        // leaves the picture size alone.
        v4l2_pix_format_mplane settled = in.fmt.pix_mp;
        if (c.type == kIn) c.alter(settled);
        EXPECT_EQ(settled.width, *config->getValue<uint32_t>("raw.size.width"));
        EXPECT_EQ(settled.height, *config->getValue<uint32_t>("raw.size.height"));
        // The type alone is enough to choose, because the one coded-queue case that gets this far
        // is the one asking for 300000 bytes. The others keep 131072.
        const uint32_t bitstream = c.type == kOut ? 300000 : 128 * 1024;
        EXPECT_EQ(bitstream, *config->getValue<uint32_t>("output.buffers.max-size"));
        Driver::get().alterAnswers(VIDIOC_S_FMT, nullptr);
        // Feeding one picture makes the engine ask for bitstream buffers, and the recorder notes
        // the sizes.
        engine->EnqueInputBuffer(recorder.picture(pictureSize(640, 360), 50, 1000));
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() == 1; }));
        // Taken after the wait, so that the engine can still report to the recorder while the test
        // is waiting.
        std::lock_guard<std::mutex> l(recorder.mLock);
        // With no sizes recorded, the loop below would pass without checking anything.
        ASSERT_FALSE(recorder.requestedSizes.empty());
        for (uint32_t size : recorder.requestedSizes) EXPECT_EQ(bitstream, size);
    }
}

// Pool sizes the component writes are asked for, after both formats.
TEST_F(V4L2ConfigTest, PoolSizesAreRequestedAfterTheFormats) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    config->setValue<uint32_t>("input.buffers.pool-size", 4);
    config->setValue<uint32_t>("output.buffers.pool-size", 6);
    // Shared with the hook, which stays installed when the test body ends and may still be called
    // during teardown.
    auto asked = std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>();  // type, count
    // The hook only watches here and leaves the record unchanged.
    Driver::get().alterAnswers(VIDIOC_REQBUFS, [asked](void* record) {
        auto* r = static_cast<v4l2_requestbuffers*>(record);
        // A count of 0 frees a queue and asks for nothing, so it is left out.
        if (r->count) asked->emplace_back(r->type, r->count);
    });
    Driver::get().clearRecords();
    engine->Start();
    ASSERT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{kIn, 4}, {kOut, 6}}), *asked);
    const auto got = Driver::get().requests();
    // lastFormat is overwritten up to the final format request. firstBuffers starts past the end
    // so that the minimum finds the earliest buffer request. The comparison of asked above already
    // ensures that there is one.
    size_t lastFormat = 0, firstBuffers = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].request == VIDIOC_S_FMT) lastFormat = i;
        if (got[i].request == VIDIOC_REQBUFS) firstBuffers = std::min(firstBuffers, i);
    }
    EXPECT_LT(lastFormat, firstBuffers);
    // The first test writes no pool sizes and there the minimum counts are queried. With both
    // sizes written, those queries disappear.
    EXPECT_TRUE(Driver::get().requests(VIDIOC_G_CTRL).empty());  // no suggestion needed
}

}  // namespace
}  // namespace vcodec::v4l2::test
