// The encoder parameters and their setters, driven as a client drives them: config_vb and query_vb
// of a whole interface on the test engine.
#include <math.h>
#include <float.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

#include "C2KynVencExtIntfImpl.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

using IntfImpl = C2KynVenc::IntfImpl;

// Raises only the upper bounds of the shared record, so 3840 x 2160 fits. With the ordinary record
// such a size would be refused before the delay test could use it.
vcodec::SupportedProfileLevel Record4K() {
    vcodec::SupportedProfileLevel record = Record();
    record.maxWidth = 4096;
    record.maxHeight = 2176;
    return record;
}

// Two encoders are declared, and only the AVC one carries canSwapWidthHeight. Choosing the codec
// is therefore how a test chooses whether width and height may trade places.
class ParametersTest : public ::testing::Test, public InterfaceFixture {
protected:
    void SetUp() override {
        // The entries must name the same components and media types that make() passes on,
        // otherwise the swap flag would not reach the interface under test.
        writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2", "canSwapWidthHeight=\"true\"") +
                    VideoEntry("c2.kyn.hevc.encoder", kHevc, "v4l2"));
    }
    // 128..1920 x 96..1080, with or without swapping.
    std::shared_ptr<Interface> make(bool swap, vcodec::SupportedProfileLevel record = Record()) {
        // Name and media type switch together, because the swap flag belongs to one component
        // entry. The two pixel formats listed here are what the format tests later treat as
        // supported.
        return wrapOn(MakeCapabilities({{5, 0x23}, {6, 0x32315659}}, record),
                      swap ? "c2.kyn.avc.encoder" : "c2.kyn.hevc.encoder", swap ? kAvc : kHevc);
    }
};

// Clients address parameters by key string and by numeric index, so a change to either breaks
// them. The check runs one way: each expected key must be present with its index, while further
// parameters in the interface do not fail it.
TEST_F(ParametersTest, KeysAndIndicesClientsAddress) {
    const std::map<std::string, uint32_t> expected = {
            {"input.buffers.usage", 0x4200081C},
            {"component.attributes", 0xA0000806},
            {"kyn.intfimpl.thiz", 0xE000A009},
            {"kyn.venc.rotation.config", 0xD200A00F},
            {"raw.size", 0xC2001800},
            {"coding.gop", 0x52012004},
            {"input.delay", 0x4000080E},
            {"coded.frame-rate", 0xD2002000},
            {"algo.delay", 0x6000080E},
            {"coded.bitrate", 0xD2001000},
            {"coding.intra-refresh", 0x5200200A},
            {"coded.pl", 0xD2000808},
            {"coding.request-sync-frame", 0x52002006},
            {"coding.sync-frame-interval", 0x52002005},
            {"raw.pixel-format", 0xC2001802},
            {"kyn.venc.force.pixel.format", 0xE000A00B},
            {"algo.bitrate-mode", 0x52001001},
            {"algo.quality", 0x52001002},
            {"kyn.output.buffer.alloc.config", 0x9000A008},
            {"kyn.venc.output.stream.info", 0x9000A004},
            {"input.time-stretch", 0x60000807},
            {"algo.rate", 0x60000823},
            {"algo.priority", 0x60000824},
            {"raw.color", 0xC2001809},
            {"coded.vui.color", 0xD2001809},
            {"output.buffers.prepend-header", 0xA0001004},
            {"coded.tile-layout", 0xC2002800},
            {"coding.temporal-layering", 0x52012007},
            {"kyn.venc.input.max.reference.count", 0x4200A010},
            {"kyn.venc.dynamic.refp.frame", 0x4200A011},
            {"kyn.venc.qpdelta", 0x4200A014},
            {"kyn.venc.dynamic.qpbound", 0x4200A015},
            {"kyn.venc.adaptive.resolution", 0x4200A016},
            {"coding.qp", 0x52011812},
            {"kyn.ext.intfimpl.thiz", 0xE000E013},
            {"kyn.ext.venc.svr", 0x4200E009},
            {"kyn.ext.venc.vilte", 0x4200E00A},
            {"kyn.ext.venc.smvr", 0x4200E00B},
            {"kyn.ext.venc.hfvr", 0x4200E00C},
            {"kyn.ext.venc.hdr", 0x4200E015},
            {"kyn.ext.venc.wfd", 0x4200E00D},
            {"kyn.ext.venc.heif", 0x4200E00E},
            {"kyn.ext.venc.wechat", 0x4200E010},
            {"kyn.ext.venc.highquality", 0x4200E011},
            {"kyn.ext.venc.qpmap", 0x4201E012},
            {"kyn.ext.venc.frame.level.qp", 0x4200E014},
            {"algo.secure-mode", 0x60000825},
    };
    // The secure component is not among the fixture's entries, so this test writes its own
    // configuration before building the interface. The expected list ends with algo.secure-mode,
    // which is looked up on this component.
    writeConfig(VideoEntry("c2.kyn.avc.encoder.secure", kAvc, "v4l2"));
    auto intf = wrapOn(MakeCapabilities({{5, 0x23}}, Record()), "c2.kyn.avc.encoder.secure", kAvc);
    ASSERT_NE(intf, nullptr);
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    ASSERT_EQ(intf->querySupportedParams_nb(&params), C2_OK);
    std::map<std::string, uint32_t> found;
    // Collected by name first, so the order in which the interface reports its parameters does not
    // matter.
    for (const auto& param : params) found[param->name()] = uint32_t(param->index());
    for (const auto& [key, index] : expected) {
        // Checked before the lookup below, because operator[] on a missing key would insert 0 and
        // report a wrong index instead of an absent parameter. The assertion ends the test at the
        // first missing key.
        ASSERT_EQ(found.count(key), 1u) << key;
        EXPECT_EQ(found[key], index) << key;
    }
}

// Size and rotation go in together, and then three things are compared: how many settings failed,
// which size was kept, and the output size derived from it. A side that is out of range falls back
// by itself, whereas an area that is too large restores both sides.
TEST_F(ParametersTest, PictureSizeAgainstTheEngineRecord) {
    // Two rows show the difference. Without swapping, 1080 x 1920 fails only on its height, so the
    // result is 1080 x 240. With swapping, 1920 x 1920 passes on each side but has 3,686,400
    // pixels against 2,073,600 for 1920 x 1080, so one failure brings back 320 x 240.
    struct Case {
        const char* what;
        bool swap;
        const char* useDriverStep;
        int32_t rotation;
        uint32_t width, height;
        size_t failures;
        uint32_t keptWidth, keptHeight;  // from 320 x 240
        uint32_t outWidth, outHeight;
    } cases[] = {
            {"portrait, swapping", true, "0", 0, 1080, 1920, 0, 1080, 1920, 1080, 1920},
            {"portrait turned 90", true, "0", 90, 1080, 1920, 0, 1080, 1920, 1920, 1080},
            {"area too large", true, "0", 0, 1920, 1920, 1, 320, 240, 320, 240},
            {"both sides out, swapping", true, "0", 0, 4000, 64, 2, 320, 240, 320, 240},
            {"portrait, no swapping", false, "0", 0, 1080, 1920, 1, 1080, 240, 1080, 240},
            {"off the driver's step", false, "1", 0, 1000, 480, 1, 320, 480, 320, 480},
            {"on the driver's step", false, "1", 0, 1008, 480, 0, 1008, 480, 1008, 480},
            {"turned 270", false, "0", 270, 640, 480, 0, 640, 480, 480, 640},
            {"turned 180", false, "0", 180, 640, 480, 0, 640, 480, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set ahead of make(), so the interface is built with the step rule of this case. The
        // object lives for one pass of the loop, as does the interface, so each case starts again
        // from 320 x 240.
        kyn::test::ScopedProperty step("vendor.kyn.c2.venc.use_driver_step", c.useDriverStep);
        std::shared_ptr<Interface> intf = make(c.swap);
        ASSERT_NE(intf, nullptr);
        C2StreamKynRotationInfo rotation(0u);
        rotation.value = c.rotation;
        C2StreamPictureSizeInfo::input size(0u, c.width, c.height);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        kyn::test::LogCapture log;
        // One call carries both parameters, as a client would send them. A failed size does not
        // undo the rotation, and the failure list holds one entry for each refused side or for the
        // area.
        const c2_status_t status = intf->config_vb({&rotation, &size}, C2_MAY_BLOCK, &failures);
        EXPECT_EQ(status, c.failures == 0 ? C2_OK : C2_BAD_VALUE);
        EXPECT_EQ(failures.size(), c.failures);
        auto now = Current<C2StreamPictureSizeInfo::input>(*intf);
        EXPECT_EQ(now.width, c.keptWidth);
        EXPECT_EQ(now.height, c.keptHeight);
        // The output size is read straight from the implementation. It follows the kept size, not
        // the requested one, and trades its sides for 90 and 270 degrees only: 640 x 480 turned by
        // 270 gives 480 x 640, turned by 180 it stays 640 x 480.
        EXPECT_EQ(intf->getImpl()->mOutputSize->width, c.outWidth);
        EXPECT_EQ(intf->getImpl()->mOutputSize->height, c.outHeight);
        // Only the area case has its message checked. The text holds the requested 1920 x 1920, so
        // it has to be written before the old size is put back.
        if (std::string(c.what) == "area too large") {
            EXPECT_TRUE(
                    log.contains("BAD VALUE: Resolution not supported, width 1920, height 1920"));
        }
    }
}

// The delay shrinks as the pixel rate grows. 1920 x 1080 at 60 is 124,416,000 pixels a second and
// gives 2, twice that (3840 x 2160 at 30) gives 1, and twice again gives 0. Small pictures stop at
// 8, whether at 30 or at 0.5 frames a second. FLT_MAX checks that an enormous load ends at 0 and
// does not wrap round to a large delay.
TEST_F(ParametersTest, PipelineDelayFollowsTheLoad) {
    struct Case {
        uint32_t width, height;
        float rate;
        uint32_t delay;
    } cases[] = {{1920, 1080, 60.f, 2}, {320, 240, 30.f, 8},    {3840, 2160, 30.f, 1},
                 {3840, 2160, 60.f, 0}, {320, 240, FLT_MAX, 0}, {320, 240, 0.5f, 8}};
    // One interface serves all cases. Neighbouring rows differ in size, rate or both, so each call
    // gives the interface a reason to compute the delay again.
    std::shared_ptr<Interface> intf = make(false, Record4K());
    ASSERT_NE(intf, nullptr);
    EXPECT_EQ(Current<C2ActualPipelineDelayTuning>(*intf).value, 0u);  // until size or rate changes
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.rate));
        C2StreamPictureSizeInfo::input size(0u, c.width, c.height);
        C2StreamFrameRateInfo::output rate(0u, c.rate);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        ASSERT_EQ(intf->config_vb({&size, &rate}, C2_MAY_BLOCK, &failures), C2_OK);
        EXPECT_EQ(Current<C2ActualPipelineDelayTuning>(*intf).value, c.delay);
    }
    // The last case left the delay at 8, so 3 is a real attempt to change it, not a rewrite of the
    // current value.
    C2ActualPipelineDelayTuning delay(3u);
    EXPECT_NE(Configure(*intf, delay), C2_OK);  // computed, never set
}

// Two kinds of bad input are told apart here. Bit rate and intra refresh are corrected and still
// answer C2_OK, so a client has to read them back to learn what is in force. A bad frame rate
// answers C2_BAD_VALUE and leaves the old value.
TEST_F(ParametersTest, RateAndRefreshSettersClampOrReset) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    // The floor is 4096: 1000 is raised to it, while 4096 and 4097 on either side of the edge pass
    // unchanged.
    struct BitrateCase {
        uint32_t set, stored;
    } bitrates[] = {{1000, 4096}, {4096, 4096}, {4097, 4097}};
    for (const BitrateCase& c : bitrates) {
        C2StreamBitrateInfo::output bitrate(0u, c.set);
        EXPECT_EQ(Configure(*intf, bitrate), C2_OK);
        EXPECT_EQ(Current<C2StreamBitrateInfo::output>(*intf).value, c.stored) << c.set;
    }
    // A period below 1 turns the refresh off altogether, changing the mode as well as the period:
    // 0.5 becomes disabled with 0. A period of exactly 1 is still valid.
    struct RefreshCase {
        float period;
        C2Config::intra_refresh_mode_t mode;
        float stored;
    } refreshes[] = {{0.5f, C2Config::INTRA_REFRESH_DISABLED, 0.f},
                     {1.f, C2Config::INTRA_REFRESH_ARBITRARY, 1.f},
                     {30.f, C2Config::INTRA_REFRESH_ARBITRARY, 30.f}};
    for (const RefreshCase& c : refreshes) {
        C2StreamIntraRefreshTuning::output refresh(0u, C2Config::INTRA_REFRESH_ARBITRARY, c.period);
        EXPECT_EQ(Configure(*intf, refresh), C2_OK);
        auto now = Current<C2StreamIntraRefreshTuning::output>(*intf);
        EXPECT_EQ(now.mode, c.mode) << c.period;
        EXPECT_EQ(now.period, c.stored) << c.period;
    }
    // The frame rate must be above 0: refused and restored.
    for (float bad : {0.f, -1.f, NAN}) {
        // NaN belongs in the list because each ordered comparison with it is false. A check
        // written as "refuse if value <= 0" would let it through, so the rule has to be "accept if
        // value > 0".
        C2StreamFrameRateInfo::output rate(0u, bad);
        EXPECT_EQ(Configure(*intf, rate), C2_BAD_VALUE) << bad;
        // Nothing earlier in this test sets the frame rate, so 30 is the interface's initial
        // value, and it must survive all three refusals.
        EXPECT_EQ(Current<C2StreamFrameRateInfo::output>(*intf).value, 30.f);
    }
    // Sync-frame controls keep what is set.
    C2StreamSyncFrameIntervalTuning::output interval(0u, 2000000);
    C2StreamRequestSyncFrameTuning::output request(0u, C2_TRUE);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(intf->config_vb({&interval, &request}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(Current<C2StreamSyncFrameIntervalTuning::output>(*intf).value, 2000000);
    EXPECT_EQ(Current<C2StreamRequestSyncFrameTuning::output>(*intf).value, C2_TRUE);
    // Profile and level are taken as they come.
    C2StreamProfileLevelInfo::output pl(0u, C2Config::PROFILE_AVC_BASELINE, C2Config::LEVEL_AVC_3);
    EXPECT_EQ(Configure(*intf, pl), C2_OK);
    EXPECT_EQ(Current<C2StreamProfileLevelInfo::output>(*intf).level, C2Config::LEVEL_AVC_3);
}

// Covers the GOP twice: through the interface, where the setter may change the layers and the
// input delay follows, and through the static parser, which turns a layer list into the intervals
// an encoder works with.
TEST_F(ParametersTest, GopLayersAndTheInputDelay) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    // Layer types are bit masks. PB marks a layer whose pictures include B frames, and only such a
    // layer adds to bFrames in the table below.
    const uint32_t I = C2Config::I_FRAME, P = C2Config::P_FRAME,
                   PB = C2Config::P_FRAME | C2Config::B_FRAME;
    auto gop = C2StreamGopTuning::output::AllocUnique(
            {C2GopLayerStruct(I, 1), C2GopLayerStruct(PB, 3)}, 0u);
    ASSERT_EQ(Configure(*intf, *gop), C2_OK);
    auto now = CurrentFlex<C2StreamGopTuning::output>(*intf);
    ASSERT_EQ(now->flexCount(), 2u);
    EXPECT_EQ(now->m.values[0].count, 1u);
    EXPECT_EQ(now->m.values[1].count, 1u);
    EXPECT_EQ(Current<C2PortActualDelayTuning::input>(*intf).value, 1u);
    C2PortActualDelayTuning::input delay(0u);
    // The delay is derived from the GOP, so writing it directly is refused even though the value
    // itself is a plausible one.
    EXPECT_NE(Configure(*intf, delay), C2_OK);

    // Each expected interval is the product of count + 1 over the layers. P 29 gives 30, and PB 1
    // then P 14 gives 2 x 15 = 30 with one B frame. A count of UINT32_MAX gives a sync interval of
    // 0. Two layers of 0x10000 would need 0x10001 x 0x10001, which does not fit in 32 bits, so the
    // result stays at 0x10001.
    struct Case {
        const char* what;
        std::vector<C2GopLayerStruct> layers;
        uint32_t sync, iFrames, bFrames;
    } cases[] = {
            {"no layers", {}, 1, 1, 0},
            {"P 29", {C2GopLayerStruct(P, 29)}, 30, 30, 0},
            {"PB 1 then P 14", {C2GopLayerStruct(PB, 1), C2GopLayerStruct(P, 14)}, 30, 30, 1},
            {"unbounded P", {C2GopLayerStruct(P, UINT32_MAX)}, 0, 0, 0},
            {"unbounded I", {C2GopLayerStruct(I, UINT32_MAX)}, 0, 1, 0},
            {"too long to multiply",
             {C2GopLayerStruct(P, 0x10000), C2GopLayerStruct(P, 0x10000)},
             0x10001,
             0x10001,
             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto param = C2StreamGopTuning::output::AllocUnique(c.layers, 0u);
        // Called without an interface, so the setter has no chance to shorten the B layers first
        // and the parser sees the list exactly as written.
        IntfImpl::ParsedGop parsed = IntfImpl::getParsedGop_l(*param);
        EXPECT_EQ(parsed.syncInterval, c.sync);
        EXPECT_EQ(parsed.iInterval, c.iFrames);
        EXPECT_EQ(parsed.bFrames, c.bFrames);
    }
}

// The total layer count is capped at 3, and more B layers than layers is refused. Ratios are
// limited to 0..1 and may not fall from one layer to the next: 0.5, 0.3, 1.5 becomes 0.5, 0.5, 1,
// where 0.3 is raised to its predecessor and 1.5 is cut to the limit. Equal counts, as in 2 and 2,
// are accepted but store a layer count of 0.
TEST_F(ParametersTest, TemporalLayering) {
    struct Case {
        uint32_t layers, bLayers;
        std::vector<float> ratios;
        c2_status_t status;
        uint32_t storedLayers, storedBLayers;
        std::vector<float> storedRatios;
    } cases[] = {
            {4, 1, {}, C2_OK, 3, 1, {}},
            {5, 1, {}, C2_OK, 3, 1, {}},
            {2, 2, {}, C2_OK, 0, 2, {}},
            {1, 2, {}, C2_BAD_VALUE, 0, 0, {}},  // more B layers than layers: refused
            {3, 0, {0.5f, 0.3f, 1.5f}, C2_OK, 3, 0, {0.5f, 0.5f, 1.f}},
            {3, 0, {-0.5f, 2.f}, C2_OK, 3, 0, {0.f, 1.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layers) + "+" + std::to_string(c.bLayers));
        // A fresh interface for each case, so the refused one falls back to the initial 0 and 0
        // and not to what an earlier case stored.
        std::shared_ptr<Interface> intf = make(false);
        ASSERT_NE(intf, nullptr);
        // The first argument is the number of ratios, which is independent of the layer count:
        // several cases have layers but no ratios, and the last has three layers with two ratios.
        auto layering = C2StreamTemporalLayeringTuning::output::AllocUnique(c.ratios.size(), 0u,
                                                                            c.layers, c.bLayers);
        for (size_t i = 0; i < c.ratios.size(); ++i) layering->m.bitrateRatios[i] = c.ratios[i];
        kyn::test::LogCapture log;
        EXPECT_EQ(Configure(*intf, *layering), c.status);
        if (c.status != C2_OK) {
            EXPECT_TRUE(log.contains("LayeringSetter not supported!!"));
        }
        // Read after a refusal too, because the stored layering must then be the one from before
        // the call.
        auto now = CurrentFlex<C2StreamTemporalLayeringTuning::output>(*intf);
        EXPECT_EQ(now->m.layerCount, c.storedLayers);
        EXPECT_EQ(now->m.bLayerCount, c.storedBLayers);
        // An assertion, not an expectation, since the loop below indexes the ratio array and must
        // not run past its end.
        ASSERT_EQ(now->flexCount(), c.ratios.size());
        for (size_t i = 0; i < c.storedRatios.size(); ++i) {
            EXPECT_EQ(now->m.bitrateRatios[i], c.storedRatios[i]) << i;
        }
    }
}

// The raw colour is the source and the coded colour mirrors it. Values beyond 255 are brought down
// to 255 on the raw side, and the mirror has to show the corrected values, not the ones the client
// sent.
TEST_F(ParametersTest, ColourAspectsAndTheirMirror) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    auto coded = Current<C2StreamColorAspectsInfo::output>(*intf);
    EXPECT_EQ(coded.range, C2Color::RANGE_LIMITED);  // until the raw colour is set

    C2StreamColorAspectsInfo::input raw(0u, C2Color::RANGE_FULL, C2Color::primaries_t(300),
                                        C2Color::TRANSFER_SRGB, C2Color::matrix_t(1000));
    // The out-of-range primaries and matrix do not make the call fail. 300 and 1000 both end as
    // 255, while the valid transfer is untouched.
    ASSERT_EQ(Configure(*intf, raw), C2_OK);
    auto now = Current<C2StreamColorAspectsInfo::input>(*intf);
    EXPECT_EQ(uint32_t(now.primaries), 255u);
    EXPECT_EQ(uint32_t(now.matrix), 255u);
    EXPECT_EQ(now.transfer, C2Color::TRANSFER_SRGB);
    // The coded colour has not been written yet, so what is read here got there through its
    // dependency on the raw colour.
    coded = Current<C2StreamColorAspectsInfo::output>(*intf);
    EXPECT_EQ(coded.range, C2Color::RANGE_FULL);
    EXPECT_EQ(uint32_t(coded.primaries), 255u);
    EXPECT_EQ(coded.transfer, C2Color::TRANSFER_SRGB);

    // A client's coded colour gives way to the raw one.
    C2StreamColorAspectsInfo::output other(0u, C2Color::RANGE_LIMITED, C2Color::PRIMARIES_BT709,
                                           C2Color::TRANSFER_LINEAR, C2Color::MATRIX_BT709);
    // The write answers C2_OK although its values do not last. A client that sets the coded colour
    // has to read it back to see which one is in force.
    ASSERT_EQ(Configure(*intf, other), C2_OK);
    coded = Current<C2StreamColorAspectsInfo::output>(*intf);
    EXPECT_EQ(coded.range, C2Color::RANGE_FULL);
    EXPECT_EQ(coded.transfer, C2Color::TRANSFER_SRGB);
}

// Counts are rounded up so that the last, partly filled tile is included. 1920 / 256 is 7.5 and
// gives 8 columns, 1080 / 256 is about 4.2 and gives 5 rows. The counts a client sends are
// overwritten.
TEST_F(ParametersTest, TileCountsCoverThePicture) {
    // A tile width of 0 gives 0 columns and must not cause a division by zero, while the rows are
    // still computed: 1080 / 512 gives 3. A 0 x 0 picture gives 16 x 16, which is not the 16 x 10
    // of the old value, so the old counts are not simply carried over.
    struct Case {
        uint32_t width, height, tileWidth, tileHeight;
        uint32_t columns, rows;
    } cases[] = {{1920, 1080, 256, 256, 8, 5},
                 {1920, 1080, 384, 384, 5, 3},  // not a power of two: still covered
                 {1920, 1080, 0, 512, 0, 3},
                 {0, 0, 256, 256, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.tileWidth));
        // The old layout has counts that differ from the expected ones in at least one direction,
        // so a setter that merely kept them would be noticed.
        C2StreamTileLayoutInfo::input old(0u, C2PictureSizeStruct(256, 256), 16, 10);
        C2StreamTileLayoutInfo::input tiles(0u, C2PictureSizeStruct(c.tileWidth, c.tileHeight), 1,
                                            1);
        C2StreamPictureSizeInfo::input size(0u, c.width, c.height);
        // The wrappers refer to the local parameters. What the setter writes through me therefore
        // shows up in tiles, which is where the counts are read afterwards.
        C2P<C2StreamTileLayoutInfo::input> oldP(old, nullptr), me(tiles, nullptr);
        C2P<C2StreamPictureSizeInfo::input> sizeP(size, nullptr);
        // The setter is called directly because a 0 x 0 picture lies below the 128 x 96 minimum
        // and could not be configured through this interface.
        EXPECT_TRUE(IntfImpl::TileLayoutSetter(true, oldP, me, sizeP).isOk());
        EXPECT_EQ(tiles.columnCount, c.columns);
        EXPECT_EQ(tiles.rowCount, c.rows);
    }
    // Through the interface, after the size.
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    C2StreamPictureSizeInfo::input size(0u, 1920, 1080);
    C2StreamTileLayoutInfo::input tiles(0u, C2PictureSizeStruct(256, 256), 1, 1);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // Size and tiles travel in one call, yet the counts have to come from the new 1920 x 1080, not
    // from the initial 320 x 240, for which 2 columns and 1 row would do.
    ASSERT_EQ(intf->config_vb({&size, &tiles}, C2_MAY_BLOCK, &failures), C2_OK);
    auto now = Current<C2StreamTileLayoutInfo::input>(*intf);
    EXPECT_EQ(now.columnCount, 8u);
    EXPECT_EQ(now.rowCount, 5u);
    // The facade's getter must hand out the corrected layout as well, not only the query path.
    EXPECT_EQ(intf->getImpl()->mFacade->getTileLayout()->rowCount, 5u);
}

// QP values are limited to 0..51, but -1 is let through untouched. That is why -3 becomes 0 while
// -1 stays -1, and a simple clamp in the setters would break it.
TEST_F(ParametersTest, QpBoundsAndDelta) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    // The rows list max before min, whereas the structure below takes min first. No order between
    // the two is enforced: with max at -1 and min at 10, both are stored as given.
    struct QpCase {
        int32_t max, min, storedMax, storedMin;
    } qps[] = {{70, -3, 51, 0}, {-1, 10, -1, 10}, {30, -1, 30, -1}};
    for (const QpCase& c : qps) {
        auto qp = C2StreamPictureQuantizationTuning::output::AllocUnique(
                {C2PictureQuantizationStruct(0, c.min, c.max)}, 0u);
        EXPECT_EQ(Configure(*intf, *qp), C2_OK);
        auto now = CurrentFlex<C2StreamPictureQuantizationTuning::output>(*intf);
        EXPECT_EQ(now->m.values[0].max, c.storedMax) << c.max;
        EXPECT_EQ(now->m.values[0].min, c.storedMin) << c.min;
    }
    // A parameter without any entries is valid and replaces the bounds stored by the loop, so code
    // reading it must check flexCount() before touching the first entry.
    auto none = C2StreamPictureQuantizationTuning::output::AllocUnique(0, 0u);
    EXPECT_EQ(Configure(*intf, *none), C2_OK);
    EXPECT_EQ(CurrentFlex<C2StreamPictureQuantizationTuning::output>(*intf)->flexCount(), 0u);

    EXPECT_EQ(Current<C2StreamKynVencQpdeltaTuning>(*intf).value, -1);
    // The -1 row comes after one that stored 0, so finding -1 again proves that it was written and
    // is not just the initial value.
    for (auto [set, stored] :
         std::vector<std::pair<int32_t, int32_t>>{{60, 51}, {-5, 0}, {-1, -1}, {20, 20}}) {
        C2StreamKynVencQpdeltaTuning delta(0u, set);
        EXPECT_EQ(Configure(*intf, delta), C2_OK);
        EXPECT_EQ(Current<C2StreamKynVencQpdeltaTuning>(*intf).value, stored) << set;
    }
    C2StreamKynVencDynamicQpTuning bound(0u);
    // The minimum is both above the maximum and above 51, so this shows that neither the limit nor
    // the order applied to other QP parameters can be assumed for the dynamic bounds.
    bound.min = 60;
    bound.max = 20;
    EXPECT_EQ(Configure(*intf, bound), C2_OK);  // kept as set
    EXPECT_EQ(Current<C2StreamKynVencDynamicQpTuning>(*intf).min, 60);
}

// Values outside the accepted set answer C2_BAD_VALUE and the previous value stays. For mode and
// header, a valid value follows on the same object, showing that a refusal does not block later
// writes.
TEST_F(ParametersTest, StrictEnumerationsAreRefusedAndRestored) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    C2StreamBitrateModeTuning::output mode(0u, C2Config::bitrate_mode_t(5));
    EXPECT_EQ(Configure(*intf, mode), C2_BAD_VALUE);
    EXPECT_EQ(Current<C2StreamBitrateModeTuning::output>(*intf).value, C2Config::BITRATE_VARIABLE);
    mode.value = C2Config::BITRATE_IGNORE;
    EXPECT_EQ(Configure(*intf, mode), C2_OK);
    EXPECT_EQ(Current<C2StreamBitrateModeTuning::output>(*intf).value, C2Config::BITRATE_IGNORE);

    // This is a proper enumerator, yet it is refused: the accepted set is narrower than the
    // enumeration, so a range check over the enumeration would not be enough.
    C2PrependHeaderModeSetting header(C2Config::PREPEND_HEADER_ON_CHANGE);
    EXPECT_EQ(Configure(*intf, header), C2_BAD_VALUE);
    EXPECT_EQ(Current<C2PrependHeaderModeSetting>(*intf).value, C2Config::PREPEND_HEADER_TO_NONE);
    header.value = C2Config::PREPEND_HEADER_TO_ALL_SYNC;
    EXPECT_EQ(Configure(*intf, header), C2_OK);
    EXPECT_EQ(Current<C2PrependHeaderModeSetting>(*intf).value,
              C2Config::PREPEND_HEADER_TO_ALL_SYNC);

    C2StreamKynRotationInfo rotation(0u);
    // The picture size test uses 0, 90, 180 and 270, all accepted. 45 is not rounded to one of
    // them.
    rotation.value = 45;
    EXPECT_EQ(Configure(*intf, rotation), C2_BAD_VALUE);
    EXPECT_EQ(Current<C2StreamKynRotationInfo>(*intf).value, 0);

    // Quality is brought into its range instead.
    C2StreamQualityTuning::output quality(0u, 150u);
    EXPECT_EQ(Configure(*intf, quality), C2_OK);
    EXPECT_EQ(Current<C2StreamQualityTuning::output>(*intf).value, 100u);
}

// Four read-only parameters are written together with one ordinary one. The constants must stay as
// they were, and the ordinary setting must still take effect.
TEST_F(ParametersTest, ConstantsCannotBeWritten) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    const std::shared_ptr<IntfImpl>& impl = intf->getImpl();
    // The cast is valid only because the platform interface behind this implementation is an
    // ExtIntfImpl. The pointer is then compared with the address that the interface publishes.
    auto* ext = static_cast<c2kynvenc::ExtIntfImpl*>(impl->mPlatformIntf.get());
    const uint64_t self = Current<C2KynIntfImplThizInfo>(*intf).value;
    const uint64_t extSelf = Current<C2KynExtIntfImplThizInfo>(*intf).value;
    // The parameter carries the object's own address as an integer, so it identifies this instance
    // and means something only while the instance lives.
    EXPECT_EQ(self, uint64_t(reinterpret_cast<uintptr_t>(impl.get())));
    EXPECT_EQ(extSelf, uint64_t(reinterpret_cast<uintptr_t>(ext)));

    C2KynIntfImplThizInfo thiz(0xDEADull);
    C2KynExtIntfImplThizInfo extThiz(0xBEEFull);
    C2StreamUsageTuning::input usage(0u, 7ull);
    C2ComponentAttributesDescriptor attributes(C2Component::attrib_t(0));
    C2StreamPictureSizeInfo::input size(0u, 640, 480);  // a setter reading the constant runs fine
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(
            intf->config_vb({&thiz, &extThiz, &usage, &attributes, &size}, C2_MAY_BLOCK, &failures),
            C2_BAD_VALUE);
    // Four failures for five parameters: the call is not all or nothing. C2_BAD_VALUE says that
    // something was refused, and the list says what, while the new width of 640 checked below is
    // in force.
    EXPECT_EQ(failures.size(), 4u);
    EXPECT_EQ(Current<C2KynIntfImplThizInfo>(*intf).value, self);
    EXPECT_EQ(Current<C2KynExtIntfImplThizInfo>(*intf).value, extSelf);
    EXPECT_EQ(Current<C2StreamUsageTuning::input>(*intf).value, 0u);
    EXPECT_EQ(Current<C2StreamPictureSizeInfo::input>(*intf).width, 640u);
}

TEST_F(ParametersTest, VendorControls) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);

    // Counts above 15 are reduced to 15, again with C2_OK.
    C2StreamKynVencMaxInputReferenceCountTuning references(0u, 20u);
    EXPECT_EQ(Configure(*intf, references), C2_OK);
    EXPECT_EQ(Current<C2StreamKynVencMaxInputReferenceCountTuning>(*intf).value, 15u);

    // Starting from the current value keeps the fields not assigned here at what the interface
    // holds. Type 5 comes back as 1 and an update of 0 comes back as 1, while refpValue is stored
    // as given.
    auto refp = Current<C2StreamKynVencDynamicRefpTuning>(*intf);
    EXPECT_EQ(refp.refpValue, 0xFFFFFFFFu);
    refp.refpType = 5;
    refp.update = 0;
    refp.refpValue = 7;
    EXPECT_EQ(Configure(*intf, refp), C2_OK);
    refp = Current<C2StreamKynVencDynamicRefpTuning>(*intf);
    EXPECT_EQ(refp.refpType, 1u);
    EXPECT_EQ(refp.update, 1u);
    EXPECT_EQ(refp.refpValue, 7u);

    // Adaptive resolution, starting at 0 x 0.
    struct Case {
        const char* what;
        uint32_t modified, width, height;
        uint32_t storedModified, storedWidth, storedHeight;
    } cases[] = {
            {"new supported size", 1, 640, 480, 1, 640, 480},
            {"the same size again", 1, 640, 480, 0, 640, 480},
            {"a width of 0", 1, 0, 480, 0, 0, 480},
            {"unsupported width", 1, 641, 360, 1, 0, 360},
            {"modified out of range", 2, 800, 600, 0, 800, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C2StreamKynVencAdaptiveResolutionTuning resolution(0u);
        resolution.modified = c.modified;
        resolution.width = c.width;
        resolution.height = c.height;
        EXPECT_EQ(Configure(*intf, resolution), C2_OK);
        auto now = Current<C2StreamKynVencAdaptiveResolutionTuning>(*intf);
        EXPECT_EQ(now.modified, c.storedModified);
        EXPECT_EQ(now.width, c.storedWidth);
        EXPECT_EQ(now.height, c.storedHeight);
    }

    // Priorities: non-real-time ones become real-time.
    for (auto [set, stored] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {-1, -1}, {0, 0}}) {
        // A new capture for each value, so a message from an earlier pass cannot satisfy a later
        // check. The setter logs for both 1 and -1, although only 1 is changed.
        kyn::test::LogCapture log;
        C2RealTimePriorityTuning priority(set);
        EXPECT_EQ(Configure(*intf, priority), C2_OK);
        EXPECT_EQ(Current<C2RealTimePriorityTuning>(*intf).value, stored) << set;
        EXPECT_EQ(log.contains("RealTimePrioritySetter"), set != 0);
    }
}

// Unlike the strict enumerations, the pixel format accepts a value outside the engine's list and
// only logs it. The forced format is a parameter of its own and starts at 0.
TEST_F(ParametersTest, PixelFormats) {
    std::shared_ptr<Interface> intf = make(false);
    ASSERT_NE(intf, nullptr);
    EXPECT_EQ(Current<C2StreamPixelFormatInfo::input>(*intf).value, 0x32315659u);
    EXPECT_EQ(Current<C2KynVencForcePixelFormatInfo>(*intf).value, 0u);
    // An unlisted format is kept, and logged.
    kyn::test::LogCapture log;
    // The fixture's engine lists 0x23 and 0x32315659, so 0x1 is outside the list.
    C2StreamPixelFormatInfo::input format(0u, 0x1u);
    EXPECT_EQ(Configure(*intf, format), C2_OK);
    EXPECT_EQ(Current<C2StreamPixelFormatInfo::input>(*intf).value, 0x1u);
    EXPECT_TRUE(log.contains("Pixel format 0x1 not supported"));
    C2KynVencForcePixelFormatInfo forced(0x23u);
    EXPECT_EQ(Configure(*intf, forced), C2_OK);
    EXPECT_EQ(Current<C2KynVencForcePixelFormatInfo>(*intf).value, 0x23u);

    // Buffer and stream settings keep what is set.
    C2PortKynBufferAllocParamSetting alloc;
    alloc.usage = 9;
    C2PortKynEncodedFrameInfoSetting info;
    // The field starts at 1, so 0 is a change. The setter's message, checked at the end, names
    // both values, which requires it to see the old setting as well as the new one.
    info.isSingleNal = 0;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(intf->config_vb({&alloc, &info}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(Current<C2PortKynBufferAllocParamSetting>(*intf).usage, 9u);
    EXPECT_EQ(Current<C2PortKynEncodedFrameInfoSetting>(*intf).isSingleNal, 0u);
    EXPECT_TRUE(log.contains("OutputStreamInfoSetter: old 1 : new 0"));
}

}  // namespace
}  // namespace android::test
