// Encoder components of the product library, reached as the vendor component store reaches
// them (the library loaded by name, its factories looked up by symbol), on the real engines:
// the kernel driver's stand-in is linked into this program, the driver library's stand-in is
// laid out under the device root. What reaches each driver at start-up is read back from the
// stand-in's records.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <C2Component.h>
#include <C2Config.h>
#include <kynvcodec/StandInDriver.h>
#include <testsupport/EncoderClient.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcengine/VcEngineControl.h>
#include <vcodec/proprietary/DriverLibrary.h>

#include "ProductFixture.h"

namespace android::test {
namespace {

using kyn::vcodec_driver::Driver;
using CreateFunc = C2ComponentFactory::CreateCodec2FactoryFunc;
using DestroyFunc = C2ComponentFactory::DestroyCodec2FactoryFunc;

class ProductComponentTest : public kyn::test::ProductTest {
protected:
    void SetUp() override {
        kyn::test::ProductTest::SetUp();
        Driver::get().reset();
    }
};

void Configure(C2Component& component, std::vector<C2Param*> params) {
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    ASSERT_EQ(C2_OK, component.intf()->config_vb(params, C2_MAY_BLOCK, &failures));
}

// Takes one work without a picture; true when it came back processed.
bool TakesAWork(C2Component& component, kyn::test::WorkCollector& listener, uint64_t frameIndex) {
    if (kyn::test::queueWork(component, kyn::test::makeWork(frameIndex, frameIndex * 33333)) !=
        C2_OK) {
        return false;
    }
    listener.waitForWorks(1);
    std::vector<std::unique_ptr<C2Work>> done = listener.take();
    return done.size() == 1 && done[0]->result == C2_OK && done[0]->workletsProcessed == 1;
}

// True once |done| holds, false after five seconds.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int32_t LastControl(uint32_t id) {
    std::vector<kyn::vcodec_driver::Control> controls = Driver::get().controls(id);
    return controls.empty() ? INT32_MIN : controls.back().value;
}

// The encoder parameters the driver library was last given.
bool LastEncoderParams(vcengine::Control& library, __VE_ENG_PARAM_ENC_T* params,
                       __VE_ENG_PARAM_ENC_EXTRA_T* extra) {
    std::vector<vcengine::ParamCall> calls = library.params(0, VE_ENG_SET_TYPE_PARAM_ENC);
    if (calls.empty() || calls.back().bytes.size() < sizeof(*params) + sizeof(*extra)) {
        return false;
    }
    memcpy(params, calls.back().bytes.data(), sizeof(*params));
    memcpy(extra, calls.back().bytes.data() + sizeof(*params), sizeof(*extra));
    return true;
}

TEST_F(ProductComponentTest, ComponentsLiveOnEachEngine) {
    struct Case {
        const char* create;
        const char* mediaType;
        bool v4l2;
    } cases[] = {
            {"CreateCodec2AvcFactory", "video/avc", true},
            {"CreateCodec2HevcFactory", "video/hevc", true},
            {"CreateCodec2Mpeg4Factory", "video/mp4v-es", false},
            {"CreateCodec2H263Factory", "video/3gpp", false},
    };
    vcengine::Control library(root().hostPath("/vendor/lib64/libvcengine.so"));
    ASSERT_TRUE(library.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        Driver::get().reset();
        library.reset();
        C2ComponentFactory* factory = lookUp<CreateFunc>(c.create)();
        ASSERT_NE(nullptr, factory);
        std::shared_ptr<C2Component> component;
        ASSERT_EQ(C2_OK, factory->createComponent(5, &component));
        auto listener = std::make_shared<kyn::test::WorkCollector>();
        ASSERT_EQ(C2_OK, component->setListener_vb(listener, C2_MAY_BLOCK));
        C2StreamPictureSizeInfo::input size(0u, 352, 288);
        C2StreamBitrateInfo::output bitrate(0u, 384000);
        C2StreamFrameRateInfo::output frameRate(0u, 15.f);
        C2StreamSyncFrameIntervalTuning::output sync(0u, 2000000);
        Configure(*component, {&size, &bitrate, &frameRate, &sync});

        ASSERT_EQ(C2_OK, component->start());
        EXPECT_TRUE(TakesAWork(*component, *listener, 1));
        if (c.v4l2) {
            // The start-up configuration, as the driver received it.
            EXPECT_EQ(384000, LastControl(V4L2_CID_MPEG_VIDEO_BITRATE));
            EXPECT_EQ(30, LastControl(V4L2_CID_MPEG_VIDEO_GOP_SIZE));
            EXPECT_EQ(-1, LastControl(V4L2_CID_KYN_VENC_FRAME_QP));
            // The level derived from the stream (352x288 at 15 pictures a second, 384 kb/s).
            if (strcmp(c.mediaType, "video/avc") == 0) {
                EXPECT_EQ(V4L2_MPEG_VIDEO_H264_PROFILE_HIGH,
                          LastControl(V4L2_CID_MPEG_VIDEO_H264_PROFILE));
                EXPECT_EQ(V4L2_MPEG_VIDEO_H264_LEVEL_1_2,
                          LastControl(V4L2_CID_MPEG_VIDEO_H264_LEVEL));
            } else {
                EXPECT_EQ(V4L2_MPEG_VIDEO_HEVC_LEVEL_2,
                          LastControl(V4L2_CID_MPEG_VIDEO_HEVC_LEVEL));
                EXPECT_EQ(V4L2_MPEG_VIDEO_HEVC_TIER_MAIN,
                          LastControl(V4L2_CID_MPEG_VIDEO_HEVC_TIER));
            }
            std::vector<v4l2_format> raw =
                    Driver::get().formatsSet(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE);
            ASSERT_FALSE(raw.empty());
            EXPECT_EQ(352u, raw.back().fmt.pix_mp.width);
            EXPECT_EQ(288u, raw.back().fmt.pix_mp.height);
        } else {
            __VE_ENG_PARAM_ENC_T params{};
            __VE_ENG_PARAM_ENC_EXTRA_T extra{};
            ASSERT_TRUE(LastEncoderParams(library, &params, &extra));
            EXPECT_EQ(352u, params.pictureWidth);
            EXPECT_EQ(288u, params.pictureHeight);
            EXPECT_EQ(384000u, extra.bitrate);
        }

        // Stop, start, reset, start again: each start takes works again.
        EXPECT_EQ(C2_OK, component->stop());
        ASSERT_EQ(C2_OK, component->start());
        EXPECT_TRUE(TakesAWork(*component, *listener, 2));
        EXPECT_EQ(C2_OK, component->reset());
        ASSERT_EQ(C2_OK, component->start());
        EXPECT_TRUE(TakesAWork(*component, *listener, 3));
        EXPECT_EQ(C2_OK, component->stop());
        EXPECT_EQ(C2_OK, component->release());
        // The last reference may go on one of the component's own threads, a little later.
        component.reset();
        EXPECT_TRUE(listener->errors().empty());
        if (c.v4l2) {
            EXPECT_TRUE(WaitFor([] { return Driver::get().openContexts() == 0; }));
        } else {
            EXPECT_TRUE(WaitFor([&library] { return library.get("instances") == 0; }));
        }
        lookUp<DestroyFunc>(kyn::test::DestroyTwin(c.create))(factory);
    }
}

// A driver that refuses the start: the engine's fatal init error reaches the client once.
TEST_F(ProductComponentTest, RefusedStartReachesTheListener) {
    vcengine::Control library(root().hostPath("/vendor/lib64/libvcengine.so"));
    ASSERT_TRUE(library.ok());
    struct Case {
        const char* create;
        std::function<void()> refuse;
    } cases[] = {
            {"CreateCodec2AvcFactory", [] { Driver::get().failRequest(VIDIOC_REQBUFS, ENOMEM); }},
            {"CreateCodec2Mpeg4Factory", [&library] { library.set("fail.init", -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create);
        Driver::get().reset();
        library.reset();
        C2ComponentFactory* factory = lookUp<CreateFunc>(c.create)();
        ASSERT_NE(nullptr, factory);
        std::shared_ptr<C2Component> component;
        ASSERT_EQ(C2_OK, factory->createComponent(6, &component));
        auto listener = std::make_shared<kyn::test::WorkCollector>();
        ASSERT_EQ(C2_OK, component->setListener_vb(listener, C2_MAY_BLOCK));
        c.refuse();
        ASSERT_EQ(C2_OK, component->start());
        EXPECT_TRUE(TakesAWork(*component, *listener, 1));
        EXPECT_EQ(std::vector<uint32_t>{C2_CORRUPTED}, listener->errors());
        EXPECT_EQ(C2_OK, component->stop());
        EXPECT_EQ(C2_OK, component->release());
        component.reset();
        lookUp<DestroyFunc>(kyn::test::DestroyTwin(c.create))(factory);
    }
    library.reset();
}

}  // namespace
}  // namespace android::test
