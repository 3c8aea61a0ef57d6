// Pictures encoded by the component on the real engines from the sample platform files: the
// V4L2 engine on the stand-in kernel driver (AVC, HEVC), the proprietary engine on the stand-in
// driver library (MPEG-4, H.263). Every queued work comes back with its coded picture, the codec
// configuration first, and the stream decodes to what went in.
#include <algorithm>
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

// 176 x 144 is one of the standard picture sizes of H.263, so the same pictures can go through all
// four codecs.
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;

// One row per codec. The media type selects the encoder, and codec selects the decoder that checks
// its output, so the two have to agree.
struct Stream {
    const char* name;
    const char* mediaType;
    StreamCodec codec;
    bool headers;  // the codec has configuration data ahead of its pictures
};

class RealEngineEncodeTest : public ::testing::TestWithParam<Stream>, public InterfaceFixture {
protected:
    // The platform files have to be in place before make() creates a component, since the choice
    // of engine comes from them.
    void SetUp() override { layOutSamplePlatform(KYN_ETC_DIR, VCENGINE_PATH); }

    // Returns a configured component that has not been started. The checks are expectations
    // because gtest's fatal assertions need a function returning void. A failed creation therefore
    // comes back as null, and each test asserts on that before going on.
    std::shared_ptr<C2Component> make(const char* mediaType) {
        mFactory = std::make_unique<C2KynVencFactory>(mediaType, false, false, nullptr);
        std::shared_ptr<C2Component> component;
        EXPECT_EQ(C2_OK, mFactory->createComponent(7, &component));
        if (!component) return nullptr;
        // The listener is attached before start(), so no finished work can be reported while
        // nobody is listening.
        EXPECT_EQ(C2_OK, component->setListener_vb(mListener, C2_MAY_BLOCK));
        // The size must match the pictures the tests queue. The bad-picture test relies on this by
        // sending one that does not.
        C2StreamPictureSizeInfo::input size(0u, kWidth, kHeight);
        C2StreamFrameRateInfo::output rate(0u, 30.f);
        C2StreamBitrateInfo::output bitrate(0u, 512000);
        C2StreamPixelFormatInfo::input format(0u, kYv12);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        EXPECT_EQ(C2_OK, component->intf()->config_vb({&size, &rate, &bitrate, &format},
                                                      C2_MAY_BLOCK, &failures));
        return component;
    }

    // Kept in the fixture so that the factory outlives the component references, which are locals
    // of the tests and go first.
    std::unique_ptr<C2ComponentFactory> mFactory;
    // Shared with the component, which reports finished works to it, while the test waits on it
    // and takes them out.
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
};

TEST_P(RealEngineEncodeTest, QueuedPicturesComeBackCodedUpToTheEndOfStream) {
    const Stream& stream = GetParam();
    std::shared_ptr<C2Component> component = make(stream.mediaType);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(C2_OK, component->start());

    // The brightness below is 40 + 20 * i in a uint8_t. Eight pictures end at 180, and eleven
    // would end at 240, but a twelfth would need 260 and wrap.
    constexpr uint64_t kPictures = 8;
    std::list<std::unique_ptr<C2Work>> items;
    for (uint64_t i = 0; i < kPictures; ++i) {
        // Only the last picture carries the end-of-stream flag, which has to come back on its own
        // work and on no other.
        const uint32_t flags = i + 1 == kPictures ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u;
        items.push_back(PictureWork(i, kWidth, kHeight, static_cast<uint8_t>(40 + 20 * i), flags));
    }
    ASSERT_EQ(C2_OK, component->queue_nb(&items));
    ASSERT_TRUE(mListener->waitForWorks(kPictures, std::chrono::seconds(20)));
    std::vector<std::unique_ptr<C2Work>> done = mListener->takeWorks();
    // Must hold before the loop, which indexes the finished works by picture number.
    ASSERT_EQ(kPictures, done.size());

    std::vector<uint8_t> headers;
    std::vector<std::vector<uint8_t>> packets;
    for (uint64_t i = 0; i < kPictures; ++i) {
        SCOPED_TRACE(i);
        const std::unique_ptr<C2Work>& work = done[i];
        EXPECT_EQ(C2_OK, work->result);
        const C2FrameData& out = work->worklets.front()->output;
        // Works are compared by position, so this also checks that coded pictures come back in the
        // order they were queued.
        EXPECT_EQ(i, out.ordinal.frameIndex.peeku());
        // Timestamps are in microseconds, 33333 apart for 30 pictures a second, and have to pass
        // through the encoder unchanged: picture 7 is expected at 233331.
        EXPECT_EQ(i * 33333, out.ordinal.timestamp.peeku());
        // The component has to let go of the input picture by the time the work returns, so that
        // the client can use the buffer again.
        EXPECT_TRUE(work->input.buffers.empty());
        EXPECT_EQ(i + 1 == kPictures, (out.flags & C2FrameData::FLAG_END_OF_STREAM) != 0);
        for (const std::unique_ptr<C2Param>& update : out.configUpdate) {
            if (update && update->index() == C2StreamInitDataInfo::output::PARAM_TYPE) {
                EXPECT_EQ(0u, i) << "codec configuration with a later picture";
                // The cast relies on the index comparison above, which shows that this update is
                // codec configuration.
                auto* init = static_cast<const C2StreamInitDataInfo::output*>(update.get());
                // Copied, because the bytes belong to the work, while the decoder needs them after
                // the loop.
                headers.assign(init->m.value, init->m.value + init->flexCount());
            }
        }
        ASSERT_EQ(1u, out.buffers.size());
        packets.push_back(Bytes(out.buffers.front()));
        EXPECT_FALSE(packets.back().empty());
        // Only the first picture is tagged with a picture type. The seven after it must carry no
        // such info.
        EXPECT_EQ(i == 0,
                  out.buffers.front()->hasInfo(C2StreamPictureTypeInfo::output::PARAM_TYPE));
    }
    // Checks both directions: AVC, HEVC and MPEG-4 must deliver configuration data, and H.263 must
    // not.
    EXPECT_EQ(stream.headers, !headers.empty());

    // The headers are kept apart from the packets, as a client receives them, and given to the
    // decoder along with the coded pictures.
    std::vector<kyn::test::DecodedPicture> pictures =
            kyn::test::decodeStream(stream.codec, headers, packets);
    ASSERT_EQ(kPictures, pictures.size());
    for (uint64_t i = 0; i < kPictures; ++i) {
        EXPECT_EQ(kWidth, pictures[i].width);
        EXPECT_EQ(kHeight, pictures[i].height);
        // The pictures are 20 levels apart and the tolerance is 4, so coding loss passes but a
        // lost, repeated or swapped picture does not.
        EXPECT_NEAR(40 + 20 * i, kyn::test::meanLuma(pictures[i]), 4.0) << i;
    }
    EXPECT_TRUE(mListener->errors().empty());
    EXPECT_EQ(C2_OK, component->stop());
    EXPECT_EQ(C2_OK, component->release());
}

// A stream ended by a work without a picture; then, after a flush, a new stream from the same
// component.
TEST_P(RealEngineEncodeTest, EndOfStreamWithoutPictureAndRestartAfterFlush) {
    const Stream& stream = GetParam();
    std::shared_ptr<C2Component> component = make(stream.mediaType);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(C2_OK, component->start());

    std::list<std::unique_ptr<C2Work>> items;
    for (uint64_t i = 0; i < 3; ++i) items.push_back(PictureWork(i, kWidth, kHeight, 100));
    // A work with the flag but no input buffer. It must still come back, as the fourth, after the
    // three pictures ahead of it.
    items.push_back(MakeWork(3, C2FrameData::FLAG_END_OF_STREAM));
    ASSERT_EQ(C2_OK, component->queue_nb(&items));
    ASSERT_TRUE(mListener->waitForWorks(4, std::chrono::seconds(20)));
    std::vector<std::unique_ptr<C2Work>> done = mListener->takeWorks();
    ASSERT_EQ(4u, done.size());
    for (uint64_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(C2_OK, done[i]->result);
        const C2FrameData& out = done[i]->worklets.front()->output;
        EXPECT_EQ(i, out.ordinal.frameIndex.peeku());
        EXPECT_EQ(i == 3, (out.flags & C2FrameData::FLAG_END_OF_STREAM) != 0);
        // The closing work had no picture, so only its result, index and flag are checked, not its
        // output buffers.
        if (i < 3) {
            ASSERT_EQ(1u, out.buffers.size());
            EXPECT_FALSE(Bytes(out.buffers.front()).empty());
        }
    }

    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_EQ(C2_OK, component->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
    // All four works were taken back before the flush, so the component has nothing left to
    // return.
    EXPECT_TRUE(flushed.empty());
    // The list can be filled again because queue_nb took the earlier works out of it. Frame
    // indices continue at 4, as they would for a client that goes on after a flush without
    // restarting the component.
    for (uint64_t i = 4; i < 7; ++i) {
        items.push_back(PictureWork(i, kWidth, kHeight, 60,
                                    i == 6 ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u));
    }
    ASSERT_EQ(C2_OK, component->queue_nb(&items));
    ASSERT_TRUE(mListener->waitForWorks(3, std::chrono::seconds(20)));
    done = mListener->takeWorks();
    // Exactly three: neither the flush nor the earlier end of stream may leave an extra work
    // behind or swallow a new one.
    ASSERT_EQ(3u, done.size());
    for (const std::unique_ptr<C2Work>& work : done) {
        EXPECT_EQ(C2_OK, work->result);
        ASSERT_EQ(1u, work->worklets.front()->output.buffers.size());
    }
    EXPECT_TRUE(mListener->errors().empty());
    EXPECT_EQ(C2_OK, component->stop());
    EXPECT_EQ(C2_OK, component->release());
}

// Bad pictures between good ones: each bad one goes back with an error, the stream goes on.
TEST_P(RealEngineEncodeTest, BadPicturesFailOnlyTheirWorks) {
    const Stream& stream = GetParam();
    std::shared_ptr<C2Component> component = make(stream.mediaType);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(C2_OK, component->start());
    // Builds a 64-byte linear buffer, which is a valid buffer but holds no picture, to stand where
    // a graphic one is expected.
    auto linear = [] {
        std::shared_ptr<C2LinearBlock> block;
        CreateBasicLinearBlockPool()->fetchLinearBlock(64, C2MemoryUsage(C2MemoryUsage::CPU_READ),
                                                       &block);
        return C2Buffer::CreateLinearBuffer(block->share(0, 64, C2Fence()));
    };
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(PictureWork(0, kWidth, kHeight, 100));
    std::unique_ptr<C2Work> small = MakeWork(1);
    // A genuine picture, but 32 x 32 where the component is set to 176 x 144.
    small->input.buffers.push_back(Picture(32, 32, 100));
    items.push_back(std::move(small));
    std::unique_ptr<C2Work> notPicture = MakeWork(2);
    notPicture->input.buffers.push_back(linear());
    items.push_back(std::move(notPicture));
    // The last good picture also ends the stream, so the wait below succeeds only if the encoder
    // still drains after two failures.
    items.push_back(PictureWork(3, kWidth, kHeight, 100, C2FrameData::FLAG_END_OF_STREAM));
    ASSERT_EQ(C2_OK, component->queue_nb(&items));
    ASSERT_TRUE(mListener->waitForWorks(4, std::chrono::seconds(20)));
    std::vector<std::unique_ptr<C2Work>> done = mListener->takeWorks();
    ASSERT_EQ(4u, done.size());
    // The bad ones go back at once, ahead of the pictures the engine still holds.
    std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) {
        // Sorted by the input ordinal, which the client filled in when queueing, so the failed
        // works can be placed as well. After this the position equals the frame index.
        return a->input.ordinal.frameIndex < b->input.ordinal.frameIndex;
    });
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const bool bad = i == 1 || i == 2;
        EXPECT_EQ(bad, done[i]->result != C2_OK) << done[i]->result;
        // A failed work must not carry an output buffer, and each good one has exactly one, so the
        // failures cost the stream no coded picture.
        EXPECT_EQ(bad ? 0u : 1u, done[i]->worklets.front()->output.buffers.size());
    }
    // A bad picture is reported through the result of its own work. The listener's error callback
    // must stay silent, since the component itself carries on.
    EXPECT_TRUE(mListener->errors().empty());
    EXPECT_EQ(C2_OK, component->stop());
    EXPECT_EQ(C2_OK, component->release());
}

// gtest allows only letters, digits and underscores in these suffixes and wants them unique, which
// a new row's name has to respect.
std::string StreamName(const ::testing::TestParamInfo<Stream>& info) { return info.param.name; }

// The last field states whether configuration data is expected. It is false for H.263 alone, whose
// pictures can be decoded without separate headers.
INSTANTIATE_TEST_SUITE_P(Engines, RealEngineEncodeTest,
                         ::testing::Values(Stream{"Avc", kAvc, StreamCodec::kH264, true},
                                           Stream{"Hevc", kHevc, StreamCodec::kHevc, true},
                                           Stream{"Mpeg4", kMpeg4, StreamCodec::kMpeg4, true},
                                           Stream{"H263", kH263, StreamCodec::kH263, false}),
                         StreamName);

}  // namespace
}  // namespace android::test
