// Pictures encoded by the component on the real engines from the sample platform files: the
// V4L2 engine on the stand-in kernel driver (AVC, HEVC), the proprietary engine on the stand-in
// driver library (MPEG-4, H.263). Every queued work comes back with its coded picture, the codec
// configuration first, and the stream decodes to what went in.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <testsupport/StreamDecode.h>

#include "C2KynVencFactory.h"
#include "ComponentListener.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

using kyn::test::StreamCodec;

constexpr uint32_t kYv12 = 0x32315659;
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;

// A YV12 picture whose luma is |luma| everywhere and whose chroma is neutral.
std::shared_ptr<C2Buffer> Picture(uint8_t luma) {
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              CreateBasicGraphicBlockPool()->fetchGraphicBlock(
                      kWidth, kHeight, kYv12,
                      C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), &block));
    if (!block) return nullptr;
    C2GraphicView view = block->map().get();
    EXPECT_EQ(C2_OK, view.error());
    const C2PlanarLayout layout = view.layout();
    for (uint32_t p = 0; p < layout.numPlanes; ++p) {
        const C2PlaneInfo& plane = layout.planes[p];
        const uint8_t value = p == 0 ? luma : 128;
        for (uint32_t y = 0; y < kHeight / plane.rowSampling; ++y) {
            for (uint32_t x = 0; x < kWidth / plane.colSampling; ++x) {
                view.data()[p][y * plane.rowInc + x * plane.colInc] = value;
            }
        }
    }
    return C2Buffer::CreateGraphicBuffer(block->share(C2Rect(kWidth, kHeight), C2Fence()));
}

std::unique_ptr<C2Work> PictureWork(uint64_t frameIndex, uint8_t luma, uint32_t flags = 0) {
    std::unique_ptr<C2Work> work = MakeWork(frameIndex, flags);
    work->input.buffers.push_back(Picture(luma));
    return work;
}

std::vector<uint8_t> Bytes(const std::shared_ptr<C2Buffer>& buffer) {
    if (!buffer || buffer->data().linearBlocks().empty()) return {};
    const C2ConstLinearBlock block = buffer->data().linearBlocks().front();
    C2ReadView view = block.map().get();
    if (view.error() != C2_OK) return {};
    return std::vector<uint8_t>(view.data(), view.data() + view.capacity());
}

struct Stream {
    const char* name;
    const char* mediaType;
    StreamCodec codec;
    bool headers;  // the codec has configuration data ahead of its pictures
};

class RealEngineEncodeTest : public ::testing::TestWithParam<Stream>, public InterfaceFixture {
protected:
    void SetUp() override {
        root().copyFile(std::string(KYN_ETC_DIR) + "/kyn_platform_codecs_config.xml",
                        c2kynvenc::ExtRepo::kCodecConfigPath);
        root().copyFile(std::string(KYN_ETC_DIR) + "/kyn_platform_codecs_whitelist.xml",
                        c2kynvenc::ExtRepo::kWhitelistPath);
        root().copyFile(VCENGINE_PATH, "/vendor/lib64/libvcengine.so");
    }

    std::shared_ptr<C2Component> make(const char* mediaType) {
        mFactory = std::make_unique<C2KynVencFactory>(mediaType, false, false, nullptr);
        std::shared_ptr<C2Component> component;
        EXPECT_EQ(C2_OK, mFactory->createComponent(7, &component));
        if (!component) return nullptr;
        EXPECT_EQ(C2_OK, component->setListener_vb(mListener, C2_MAY_BLOCK));
        C2StreamPictureSizeInfo::input size(0u, kWidth, kHeight);
        C2StreamFrameRateInfo::output rate(0u, 30.f);
        C2StreamBitrateInfo::output bitrate(0u, 512000);
        C2StreamPixelFormatInfo::input format(0u, kYv12);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        EXPECT_EQ(C2_OK, component->intf()->config_vb({&size, &rate, &bitrate, &format},
                                                      C2_MAY_BLOCK, &failures));
        return component;
    }

    std::unique_ptr<C2ComponentFactory> mFactory;
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
};

TEST_P(RealEngineEncodeTest, QueuedPicturesComeBackCodedUpToTheEndOfStream) {
    const Stream& stream = GetParam();
    std::shared_ptr<C2Component> component = make(stream.mediaType);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(C2_OK, component->start());

    constexpr uint64_t kPictures = 8;
    std::list<std::unique_ptr<C2Work>> items;
    for (uint64_t i = 0; i < kPictures; ++i) {
        const uint32_t flags = i + 1 == kPictures ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u;
        items.push_back(PictureWork(i, static_cast<uint8_t>(40 + 20 * i), flags));
    }
    ASSERT_EQ(C2_OK, component->queue_nb(&items));
    ASSERT_TRUE(mListener->waitForWorks(kPictures, std::chrono::seconds(20)));
    std::vector<std::unique_ptr<C2Work>> done = mListener->takeWorks();
    ASSERT_EQ(kPictures, done.size());

    std::vector<uint8_t> headers;
    std::vector<std::vector<uint8_t>> packets;
    for (uint64_t i = 0; i < kPictures; ++i) {
        SCOPED_TRACE(i);
        const std::unique_ptr<C2Work>& work = done[i];
        EXPECT_EQ(C2_OK, work->result);
        const C2FrameData& out = work->worklets.front()->output;
        EXPECT_EQ(i, out.ordinal.frameIndex.peeku());
        EXPECT_EQ(i * 33333, out.ordinal.timestamp.peeku());
        EXPECT_TRUE(work->input.buffers.empty());
        EXPECT_EQ(i + 1 == kPictures, (out.flags & C2FrameData::FLAG_END_OF_STREAM) != 0);
        for (const std::unique_ptr<C2Param>& update : out.configUpdate) {
            if (update && update->index() == C2StreamInitDataInfo::output::PARAM_TYPE) {
                EXPECT_EQ(0u, i) << "codec configuration with a later picture";
                auto* init = static_cast<const C2StreamInitDataInfo::output*>(update.get());
                headers.assign(init->m.value, init->m.value + init->flexCount());
            }
        }
        ASSERT_EQ(1u, out.buffers.size());
        packets.push_back(Bytes(out.buffers.front()));
        EXPECT_FALSE(packets.back().empty());
        EXPECT_EQ(i == 0,
                  out.buffers.front()->hasInfo(C2StreamPictureTypeInfo::output::PARAM_TYPE));
    }
    EXPECT_EQ(stream.headers, !headers.empty());

    std::vector<kyn::test::DecodedPicture> pictures =
            kyn::test::decodeStream(stream.codec, headers, packets);
    ASSERT_EQ(kPictures, pictures.size());
    for (uint64_t i = 0; i < kPictures; ++i) {
        EXPECT_EQ(kWidth, pictures[i].width);
        EXPECT_EQ(kHeight, pictures[i].height);
        EXPECT_NEAR(40 + 20 * i, kyn::test::meanLuma(pictures[i]), 4.0) << i;
    }
    EXPECT_TRUE(mListener->errors().empty());
    EXPECT_EQ(C2_OK, component->stop());
    EXPECT_EQ(C2_OK, component->release());
}

std::string StreamName(const ::testing::TestParamInfo<Stream>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Engines, RealEngineEncodeTest,
                         ::testing::Values(Stream{"Avc", kAvc, StreamCodec::kH264, true},
                                           Stream{"Hevc", kHevc, StreamCodec::kHevc, true},
                                           Stream{"Mpeg4", kMpeg4, StreamCodec::kMpeg4, true},
                                           Stream{"H263", kH263, StreamCodec::kH263, false}),
                         StreamName);

}  // namespace
}  // namespace android::test
