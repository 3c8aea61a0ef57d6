// The mode features: the driver modes they write into the codec configuration at start, the
// WeChat compression test, and the video-over-LTE resolution change.
#include <gtest/gtest.h>

#include <system/graphics.h>
#include <testsupport/ScopedProperty.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureFixture.h"
#include "features/HighqualityImpl.h"
#include "features/SvrImpl.h"
#include "features/VilteImpl.h"
#include "features/WechatImpl.h"

namespace android::test {
namespace {

namespace keys = vcodec::keys;
using c2kynfeature::HighqualityImpl;
using c2kynfeature::SvrImpl;
using c2kynfeature::VilteImpl;
using c2kynfeature::WechatImpl;

// These tests start a mode feature on a freshly made encoder interface and read back what it left
// behind: codec configuration entries through value() and interface parameters through Current().
// The features of one test share the fixture's interface, configuration and workflow. Sizes, rates
// and system properties are therefore put in place before start(), and steps that come later, such
// as preprocess(), see values left by earlier ones.
class ModeFeaturesTest : public FeatureFixture {
protected:
    void SetUp() override {
        FeatureFixture::SetUp();
        makeInterface();
    }
};

TEST_F(ModeFeaturesTest, ModesAreWrittenAtStartWithoutTouchingTheWorkflow) {
    // The list is seeded before the three starts, so the equality at the end fails if one of them
    // adds, drops or reorders a step.
    Data::Locked(mData)->setWorkflow({"preprocess", "process"});
    setSize(1280, 720);
    start<SvrImpl>();
    start<HighqualityImpl>();
    start<VilteImpl>();
    EXPECT_EQ(1, value<int>(keys::kSecureMode));
    EXPECT_EQ(1, value<int>(keys::kHighQualityMode));
    EXPECT_EQ(1, value<int>(keys::kVilteMode));
    EXPECT_EQ(1280u, value<unsigned>(keys::kVilteMaxWidth));
    EXPECT_EQ(720u, value<unsigned>(keys::kVilteMaxHeight));
    EXPECT_EQ(0, value<int>({keys::kVilteAdaptiveResolution, "enable"}))
            << "resolution changes stay off without the property";
    EXPECT_EQ(0, value<int>(keys::kWechatMode));
    EXPECT_EQ((std::vector<std::string>{"preprocess", "process"}), workflow());
}

TEST_F(ModeFeaturesTest, WechatModeOnlyAboveTheCompressionThreshold) {
    struct Case {
        const char* name;
        uint32_t bitrate;
        const char* threshold;  // the property, "" for unset
        int mode;
    } cases[] = {
            {"ratio 165 above the default 94", 2000000, "", 1},
            {"ratio 82 below it", 4000000, "", 0},
            {"ratio 165 below a threshold of 200", 2000000, "200", 0},
            {"ratio equal to the threshold", 2000000, "165", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new interface for each case keeps the pixel format forced by the first case from
        // showing up in the second, which expects 0.
        makeInterface();
        kyn::test::ScopedProperty threshold("vendor.kyn.c2.venc.wechat.ratio", c.threshold);
        setSize(1280, 720);
        set(C2StreamFrameRateInfo::output(0u, 30.0f));
        set(C2StreamBitrateInfo::output(0u, c.bitrate));
        start<WechatImpl>();
        EXPECT_EQ(c.mode, value<int>(keys::kWechatMode));
        EXPECT_EQ(c.mode ? uint32_t(HAL_PIXEL_FORMAT_YV12) : 0u,
                  Current<C2KynVencForcePixelFormatInfo>(*mIntf).value);
    }
}

TEST(WechatRatioTest, RatioIsComputedWithoutWrapping) {
    // At 1.5 bytes per pixel the picture rate is 1280 x 720 x 1.5 x 30 = 41,472,000 bytes/s;
    // 2,000,000 bit/s is 250,000 bytes/s, and the quotient 165.888 is cut to 165.
    EXPECT_EQ(165u, WechatImpl::CompressionRatio(1280, 720, 30, 2000000));
    // 240 fps 4K: the uncompressed rate passes 2^32 bytes per second; 32-bit arithmetic would
    // give 67 here and miss the threshold.
    EXPECT_EQ(238u, WechatImpl::CompressionRatio(3840, 2160, 240, 100000000));
    // 7 bit/s is 0 whole bytes per second, so the answer has to be 0 instead of a division by
    // zero.
    EXPECT_EQ(0u, WechatImpl::CompressionRatio(1280, 720, 30, 7)) << "below 8 bit/s";
}

TEST_F(ModeFeaturesTest, VilteForwardsAReportedResolutionUntilTheInterfaceHasIt) {
    setSize(1280, 720);
    {
        // Without the property the reported size is never looked at.
        auto vilte = start<VilteImpl>();
        config().setValue<unsigned>({keys::kVilteAdaptiveResolution, "width"}, 640u);
        config().setValue<unsigned>({keys::kVilteAdaptiveResolution, "height"}, 480u);
        vilte->preprocess(Work(0), nullptr);
        EXPECT_EQ(0u, Current<C2StreamKynVencAdaptiveResolutionTuning>(*mIntf).modified);
    }

    kyn::test::ScopedProperty enable("vendor.kyn.c2.venc.vilte.resolution.change", "1");
    auto vilte = start<VilteImpl>();
    EXPECT_EQ(1, value<int>({keys::kVilteAdaptiveResolution, "enable"}));
    // The reported 640 x 480 is still in the configuration from the block above; it differs from
    // the interface's 1280 x 720, so this picture raises the change.
    vilte->preprocess(Work(33333), nullptr);
    auto change = Current<C2StreamKynVencAdaptiveResolutionTuning>(*mIntf);
    EXPECT_EQ((std::vector<uint32_t>{1, 640, 480}),
              (std::vector<uint32_t>{change.modified, change.width, change.height}));

    // Once the interface is at the reported size, and for a report of 0 x 0, nothing changes.
    set(C2StreamKynVencAdaptiveResolutionTuning(0u, C2KynVencAdaptiveResolutionStruct()));
    setSize(640, 480);
    vilte->preprocess(Work(66666), nullptr);
    EXPECT_EQ(0u, Current<C2StreamKynVencAdaptiveResolutionTuning>(*mIntf).modified);
    // Only the width is cleared and the height stays 480, so one zero side is enough for the
    // report to be ignored.
    config().setValue<unsigned>({keys::kVilteAdaptiveResolution, "width"}, 0u);
    vilte->preprocess(Work(99999), nullptr);
    EXPECT_EQ(0u, Current<C2StreamKynVencAdaptiveResolutionTuning>(*mIntf).modified);
}

}  // namespace
}  // namespace android::test
