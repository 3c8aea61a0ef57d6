// The product's encoders end to end, as a media client uses them: the library loaded by name,
// a component from its factory, pictures of a moving pattern in graphic blocks queued as works,
// the finished works collected from the listener and their coded data decoded with libavcodec.
// Each codec runs on the engine the platform's codec configuration names for it, over the
// engine's stand-in: the kernel driver's (linked into this program) or the driver library's
// (under the device root).
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <C2Config.h>
#include <C2KynConfig.h>
#include <kynvcodec/StandInDriver.h>
#include <linux/videodev2.h>
#include <testsupport/EncoderClient.h>
#include <vcengine/VcEngineControl.h>

#include "ProductFixture.h"

namespace kyn::test {
namespace {

constexpr uint64_t kFrameUs = 33333;  // 30 pictures a second

struct Codec {
    const char* label;
    const char* create;     // the creation function
    const char* component;  // the component's name in the codec configuration
    const char* engine;     // its driver interface
    StreamCodec stream;
    bool hasHeaders;  // the codec has configuration data of its own
};

// AVC and HEVC on the kernel driver as the sample configuration has them, and on the driver
// library; MPEG-4 and H.263 on the driver library, which the sample gives them.
const Codec kCodecs[] = {
        {"AvcV4l2", "CreateCodec2AvcFactory", "c2.kyn.avc.encoder", "v4l2", StreamCodec::kH264,
         true},
        {"HevcV4l2", "CreateCodec2HevcFactory", "c2.kyn.hevc.encoder", "v4l2", StreamCodec::kHevc,
         true},
        {"AvcProprietary", "CreateCodec2AvcFactory", "c2.kyn.avc.encoder", "proprietary",
         StreamCodec::kH264, true},
        {"HevcProprietary", "CreateCodec2HevcFactory", "c2.kyn.hevc.encoder", "proprietary",
         StreamCodec::kHevc, true},
        {"Mpeg4Proprietary", "CreateCodec2Mpeg4Factory", "c2.kyn.mpeg4.encoder", "proprietary",
         StreamCodec::kMpeg4, true},
        {"H263Proprietary", "CreateCodec2H263Factory", "c2.kyn.h263.encoder", "proprietary",
         StreamCodec::kH263, false},
};

void PrintTo(const Codec& codec, std::ostream* out) { *out << codec.label; }

// H.263 codes only its standard sizes: these two serve every codec.
constexpr uint32_t kSmallWidth = 176, kSmallHeight = 144;
constexpr uint32_t kLargeWidth = 352, kLargeHeight = 288;

class ProductEncodeTest : public ProductTest, public ::testing::WithParamInterface<Codec> {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        Product().setDriverInterface(GetParam().component, GetParam().engine);
        mFactory = std::make_unique<ScopedFactory>(Product(), GetParam().create);
        ASSERT_NE(nullptr, mFactory->get());
        ASSERT_EQ(C2_OK, (*mFactory)->createComponent(1, &mComponent));
        mListener = std::make_shared<WorkCollector>();
        ASSERT_EQ(C2_OK, mComponent->setListener_vb(mListener, C2_MAY_BLOCK));
    }
    void TearDown() override {
        if (mComponent) {
            mComponent->stop();
            mComponent->release();
            mComponent.reset();
        }
        mFactory.reset();
        Product().restoreConfig();
    }

    c2_status_t configure(std::vector<C2Param*> params) {
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        c2_status_t status = mComponent->intf()->config_vb(params, C2_MAY_BLOCK, &failures);
        return failures.empty() ? status : C2_BAD_VALUE;
    }
    // The stream every case starts from: |width| x |height| at 30 pictures a second, a
    // generous bitrate, a sync frame every second.
    void configureStream(uint32_t width, uint32_t height, uint32_t bitrate = 1000000) {
        C2StreamPictureSizeInfo::input size(0u, width, height);
        C2StreamBitrateInfo::output rate(0u, bitrate);
        C2StreamFrameRateInfo::output frameRate(0u, 30.f);
        C2StreamSyncFrameIntervalTuning::output sync(0u, 1000000);
        ASSERT_EQ(C2_OK, configure({&size, &rate, &frameRate, &sync}));
    }

    // Queues pictures |first| .. |first| + |count| - 1 of |pictures|; the last one carries
    // |lastFlags|.
    void queuePictures(const MovingPictures& pictures, uint64_t first, uint64_t count,
                       uint32_t lastFlags = 0) {
        for (uint64_t i = first; i < first + count; ++i) {
            std::shared_ptr<C2GraphicBlock> block = pictures.block(i);
            ASSERT_NE(nullptr, block);
            ASSERT_EQ(C2_OK,
                      queueWork(*mComponent, makeWork(i, i * kFrameUs, block,
                                                      i + 1 == first + count ? lastFlags : 0)));
        }
    }
    void queueEndOfStream(uint64_t frameIndex) {
        ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(frameIndex, frameIndex * kFrameUs, nullptr,
                                                         C2FrameData::FLAG_END_OF_STREAM)));
    }
    // Waits for |count| finished works; what they carried, in arrival order.
    std::vector<FinishedWork> collect(size_t count) {
        EXPECT_TRUE(mListener->waitForWorks(count))
                << "only " << mListener->count() << " of " << count << " works came back";
        std::vector<FinishedWork> works = readWorks(mListener->take());
        EXPECT_EQ(count, works.size());
        return works;
    }

    // Pictures 0 .. |count| - 1 and an end of stream, |update| riding on picture |at|, which
    // goes out once the pictures before it are coded: the engine applies a run-time setting to
    // the next picture it codes. Every finished work, in arrival order.
    std::vector<FinishedWork> encodeWithUpdateAt(const MovingPictures& pictures, uint64_t at,
                                                 uint64_t count, const C2Param& update) {
        queuePictures(pictures, 0, at);
        std::vector<FinishedWork> works = collect(at);
        std::unique_ptr<C2Work> carrying = makeWork(at, at * kFrameUs, pictures.block(at));
        carrying->input.configUpdate.push_back(C2Param::Copy(update));
        EXPECT_EQ(C2_OK, queueWork(*mComponent, std::move(carrying)));
        queuePictures(pictures, at + 1, count - at - 1);
        queueEndOfStream(count);
        std::vector<FinishedWork> rest = collect(count - at + 1);
        works.insert(works.end(), rest.begin(), rest.end());
        return works;
    }

    // A stream of six pictures from |first| on and an end of stream, each picture coded and
    // decoding to its input, the configuration first.
    void encodeSession(uint64_t first, uint32_t width, uint32_t height);
    // Pictures 0 to 6 of the small stream with the work |makeBad| makes at 3, and an end of
    // stream: every work back once, the bad one without output (with an error when |error|),
    // every other picture coded.
    void encodeAroundABadWork(
            const std::function<std::unique_ptr<C2Work>(uint64_t frameIndex)>& makeBad, bool error);

    std::unique_ptr<ScopedFactory> mFactory;
    std::shared_ptr<C2Component> mComponent;
    std::shared_ptr<WorkCollector> mListener;
};

std::vector<uint64_t> FrameIndices(const std::vector<FinishedWork>& works) {
    std::vector<uint64_t> indices;
    for (const FinishedWork& work : works) indices.push_back(work.frameIndex);
    return indices;
}

std::vector<uint64_t> Range(uint64_t first, uint64_t count) {
    std::vector<uint64_t> indices(count);
    std::iota(indices.begin(), indices.end(), first);
    return indices;
}

// Every work of |expected| came back exactly once, with its own timestamp and a good result.
void ExpectEachOnce(const std::vector<FinishedWork>& works, const std::vector<uint64_t>& expected) {
    std::vector<uint64_t> indices = FrameIndices(works);
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(expected, indices);
    for (const FinishedWork& work : works) {
        EXPECT_EQ(work.frameIndex * kFrameUs, work.timestampUs) << "work " << work.frameIndex;
        EXPECT_EQ(C2_OK, work.result) << "work " << work.frameIndex;
    }
}

// Every work of [first, end) came back with its picture coded in one output buffer.
void ExpectCoded(const std::vector<FinishedWork>& works, uint64_t first, uint64_t end) {
    std::set<uint64_t> coded;
    for (const FinishedWork& work : works) {
        if (work.frameIndex < first || work.frameIndex >= end) continue;
        EXPECT_EQ(1u, work.outputBuffers) << "work " << work.frameIndex;
        if (!work.units.empty() && !work.units.front().empty()) coded.insert(work.frameIndex);
    }
    EXPECT_EQ(end - first, coded.size()) << "pictures " << first << " to " << end - 1 << " coded";
}

// The works of |works| whose frame index lies in [first, end).
std::vector<FinishedWork> Between(const std::vector<FinishedWork>& works, uint64_t first,
                                  uint64_t end) {
    std::vector<FinishedWork> some;
    for (const FinishedWork& work : works) {
        if (work.frameIndex >= first && work.frameIndex < end) some.push_back(work);
    }
    return some;
}

// The codec configuration comes before any picture, on the first work that carries output.
void ExpectHeadersFirst(const Codec& codec, const std::vector<FinishedWork>& works) {
    if (!codec.hasHeaders) return;
    for (const FinishedWork& work : works) {
        if (work.units.empty() && work.initData.empty()) continue;
        EXPECT_FALSE(work.initData.empty())
                << "work " << work.frameIndex << " brought a picture before the configuration";
        return;
    }
    ADD_FAILURE() << "no work carried output";
}

void ProductEncodeTest::encodeSession(uint64_t first, uint32_t width, uint32_t height) {
    MovingPictures pictures(width, height);
    queuePictures(pictures, first, 6);
    queueEndOfStream(first + 6);
    std::vector<FinishedWork> works = collect(7);
    ExpectEachOnce(works, Range(first, 7));
    ExpectCoded(works, first, first + 6);
    ExpectHeadersFirst(GetParam(), works);
    EXPECT_EQ("", checkDecodes(GetParam().stream, works,
                               [&](uint64_t i) { return pictures.expected(i); }));
}

TEST_P(ProductEncodeTest, EncodesEveryPictureOnceWithItsOrdinal) {
    // The codec configuration as the client's own data, or prepended to the sync frames.
    for (bool prepended : {false, true}) {
        if (prepended && !GetParam().hasHeaders) continue;
        SCOPED_TRACE(prepended ? "headers prepended" : "headers apart");
        if (prepended) {
            ASSERT_EQ(C2_OK, mComponent->reset());
            C2PrependHeaderModeSetting mode(C2Config::PREPEND_HEADER_TO_ALL_SYNC);
            ASSERT_EQ(C2_OK, configure({&mode}));
        }
        configureStream(kSmallWidth, kSmallHeight);
        ASSERT_EQ(C2_OK, mComponent->start());
        MovingPictures pictures(kSmallWidth, kSmallHeight);
        queuePictures(pictures, 0, 12);
        queueEndOfStream(12);
        std::vector<FinishedWork> works = collect(13);
        ExpectEachOnce(works, Range(0, 13));
        if (prepended) {
            for (const FinishedWork& work : works) EXPECT_TRUE(work.initData.empty());
        } else {
            ExpectHeadersFirst(GetParam(), works);
        }
        ExpectCoded(works, 0, 12);
        EXPECT_EQ("", checkDecodes(GetParam().stream, works,
                                   [&](uint64_t i) { return pictures.expected(i); }));
    }
}

TEST_P(ProductEncodeTest, KeepsTheColoursOfEachPicture) {
    // The platform's flexible YUV and the layouts clients fill themselves.
    for (uint32_t format : {0x23u, 0x1000u /* NV12 */, 0x32315659u /* YV12 */}) {
        SCOPED_TRACE("pixel format " + std::to_string(format));
        ASSERT_EQ(C2_OK, mComponent->reset());
        configureStream(kSmallWidth, kSmallHeight);
        ASSERT_EQ(C2_OK, mComponent->start());
        MovingPictures pictures(kSmallWidth, kSmallHeight, MovingPictures::Texture::kSmooth,
                                format);
        queuePictures(pictures, 0, 6);
        queueEndOfStream(6);
        std::vector<FinishedWork> works = collect(7);
        ExpectCoded(works, 0, 6);
        EXPECT_EQ("", checkDecodes(
                              GetParam().stream, works,
                              [&](uint64_t i) { return pictures.expected(i); }, 30.0,
                              Headers::kOutOfBand, true));
    }
}

TEST_P(ProductEncodeTest, KeyFramesOnRequestAndAtTheInterval) {
    configureStream(kSmallWidth, kSmallHeight);
    C2StreamSyncFrameIntervalTuning::output sync(0u, 333333);  // every 10 pictures
    ASSERT_EQ(C2_OK, configure({&sync}));
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kSmallWidth, kSmallHeight);
    constexpr uint64_t kRequested = 4, kCount = 25;
    std::vector<FinishedWork> works = encodeWithUpdateAt(
            pictures, kRequested, kCount, C2StreamRequestSyncFrameTuning::output(0u, C2_TRUE));
    ExpectEachOnce(works, Range(0, kCount + 1));

    std::set<uint64_t> keys;
    for (const FinishedWork& work : works) {
        if (work.syncFrame) keys.insert(work.frameIndex);
    }
    std::string keyList;
    for (uint64_t key : keys) keyList += " " + std::to_string(key);
    SCOPED_TRACE("sync frames:" + keyList);
    EXPECT_EQ(1u, keys.count(0));
    EXPECT_EQ(1u, keys.count(kRequested));
    // The interval holds from each sync frame on, and not every picture is one.
    uint64_t last = 0;
    for (uint64_t key : keys) {
        EXPECT_LE(key - last, 10u) << "sync frames " << last << " and " << key;
        last = key;
    }
    EXPECT_LE(kCount - 1 - last, 10u);
    EXPECT_LE(keys.size(), 6u);
    // The decoder sees intra pictures exactly where the works said so.
    std::vector<uint8_t> headers;
    std::vector<std::vector<uint8_t>> packets;
    for (const FinishedWork& work : works) {
        if (headers.empty()) headers = work.initData;
        for (const auto& unit : work.units) packets.push_back(unit);
    }
    std::vector<DecodedPicture> decoded = decodeStream(GetParam().stream, headers, packets);
    ASSERT_EQ(kCount, decoded.size());
    for (uint64_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(keys.count(i) != 0, decoded[i].type == 'I') << "picture " << i;
    }
}

TEST_P(ProductEncodeTest, FollowsABitrateChangedWhileEncoding) {
    configureStream(kSmallWidth, kSmallHeight, 2000000);
    C2StreamBitrateModeTuning::output mode(0u, C2Config::BITRATE_CONST);
    ASSERT_EQ(C2_OK, configure({&mode}));
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kSmallWidth, kSmallHeight, MovingPictures::Texture::kNoisy);
    constexpr uint64_t kChange = 20, kCount = 40;
    constexpr uint32_t kLowRate = 100000;
    std::vector<FinishedWork> works = encodeWithUpdateAt(pictures, kChange, kCount,
                                                         C2StreamBitrateInfo::output(0u, kLowRate));
    ExpectEachOnce(works, Range(0, kCount + 1));
    ExpectCoded(works, 0, kCount);

    // The driver was told while encoding.
    if (std::string(GetParam().engine) == "v4l2") {
        std::vector<kyn::vcodec_driver::Control> rates =
                kyn::vcodec_driver::Driver::get().controls(V4L2_CID_MPEG_VIDEO_BITRATE);
        ASSERT_FALSE(rates.empty());
        EXPECT_EQ(static_cast<int32_t>(kLowRate), rates.back().value);
    } else {
        vcengine::Control library(root().hostPath(ProductLibrary::kEnginePath));
        ASSERT_TRUE(library.ok());
        EXPECT_EQ(kLowRate, library.get("last.bitrate"));
    }
    // The stand-ins' encoding core follows a live change of a constant bitrate for AVC only.
    if (GetParam().stream != StreamCodec::kH264) return;
    auto meanBytes = [&](uint64_t first, uint64_t end) {
        double total = 0;
        size_t coded = 0;
        for (const FinishedWork& work : Between(works, first, end)) {
            for (const auto& unit : work.units) total += unit.size();
            ++coded;
        }
        return coded == 0 ? 0.0 : total / coded;
    };
    // The last pictures at each rate, past the rate control's settling.
    const double before = meanBytes(kChange - 8, kChange);
    const double after = meanBytes(kCount - 8, kCount);
    EXPECT_LT(after, before / 2) << before << " bytes a picture before, " << after << " after";
    EXPECT_LT(after, kLowRate / 8 / 30 * 3);
}

enum class Ending { kOnTheLastPicture, kAsAnEmptyWork, kOnlyAnEmptyWork };

TEST_P(ProductEncodeTest, EndsTheStream) {
    struct Case {
        const char* name;
        Ending ending;
        uint64_t pictures;
    } cases[] = {
            {"end of stream on the last picture", Ending::kOnTheLastPicture, 6},
            {"end of stream as an empty work", Ending::kAsAnEmptyWork, 6},
            {"a stream of only an empty end-of-stream work", Ending::kOnlyAnEmptyWork, 0},
    };
    MovingPictures pictures(kSmallWidth, kSmallHeight);
    configureStream(kSmallWidth, kSmallHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(C2_OK, mComponent->start());
        const bool onPicture = c.ending == Ending::kOnTheLastPicture;
        queuePictures(pictures, 0, c.pictures,
                      onPicture ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u);
        if (!onPicture) queueEndOfStream(c.pictures);
        const uint64_t total = onPicture ? c.pictures : c.pictures + 1;
        std::vector<FinishedWork> works = collect(total);
        ExpectEachOnce(works, Range(0, total));
        ExpectCoded(works, 0, c.pictures);
        // The end of stream comes back last, on the work that carried it.
        ASSERT_FALSE(works.empty());
        EXPECT_EQ(total - 1, works.back().frameIndex);
        EXPECT_NE(0u, works.back().flags & C2FrameData::FLAG_END_OF_STREAM);
        for (size_t i = 0; i + 1 < works.size(); ++i) {
            EXPECT_EQ(0u, works[i].flags & C2FrameData::FLAG_END_OF_STREAM) << "work " << i;
        }
        EXPECT_EQ("", checkDecodes(GetParam().stream, works,
                                   [&](uint64_t i) { return pictures.expected(i); }));
        ASSERT_EQ(C2_OK, mComponent->stop());
    }
}

TEST_P(ProductEncodeTest, FlushInTheMiddleThenMoreWorks) {
    configureStream(kSmallWidth, kSmallHeight);
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kSmallWidth, kSmallHeight);
    queuePictures(pictures, 0, 8);
    // In the middle: once the first picture (and with it the stream's configuration) is back.
    EXPECT_TRUE(mListener->waitForWorks(1));
    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_EQ(C2_OK, mComponent->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
    // Each work comes back once: done before the flush, or handed back by it.
    std::vector<std::unique_ptr<C2Work>> flushedWorks;
    for (auto& work : flushed) flushedWorks.push_back(std::move(work));
    std::vector<FinishedWork> before = readWorks(mListener->take());
    std::vector<FinishedWork> handedBack = readWorks(flushedWorks);
    before.insert(before.end(), handedBack.begin(), handedBack.end());
    std::vector<uint64_t> indices = FrameIndices(before);
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(Range(0, 8), indices);

    // More works after the flush, the first asked to be a sync frame so that the stream can be
    // decoded from it on.
    for (uint64_t i = 8; i < 16; ++i) {
        std::unique_ptr<C2Work> work = makeWork(i, i * kFrameUs, pictures.block(i));
        if (i == 8) {
            work->input.configUpdate.push_back(
                    C2Param::Copy(C2StreamRequestSyncFrameTuning::output(0u, C2_TRUE)));
        }
        ASSERT_EQ(C2_OK, queueWork(*mComponent, std::move(work)));
    }
    queueEndOfStream(16);
    std::vector<FinishedWork> after = collect(9);
    ExpectEachOnce(after, Range(8, 9));
    ExpectCoded(after, 8, 16);
    // The configuration of the stream, when it is not sent again.
    std::vector<uint8_t> headers;
    for (const FinishedWork& work : before) {
        if (headers.empty()) headers = work.initData;
    }
    if (!after.empty() && after.front().initData.empty()) after.front().initData = headers;
    EXPECT_EQ("", checkDecodes(GetParam().stream, after,
                               [&](uint64_t i) { return pictures.expected(i); }));
}

TEST_P(ProductEncodeTest, EncodesAgainAfterStop) {
    configureStream(kSmallWidth, kSmallHeight);
    ASSERT_EQ(C2_OK, mComponent->start());
    encodeSession(0, kSmallWidth, kSmallHeight);
    ASSERT_EQ(C2_OK, mComponent->stop());
    ASSERT_EQ(C2_OK, mComponent->start());
    encodeSession(7, kSmallWidth, kSmallHeight);
}

TEST_P(ProductEncodeTest, EncodesAgainAfterResetWithANewSize) {
    configureStream(kSmallWidth, kSmallHeight);
    ASSERT_EQ(C2_OK, mComponent->start());
    encodeSession(0, kSmallWidth, kSmallHeight);
    ASSERT_EQ(C2_OK, mComponent->reset());
    configureStream(kLargeWidth, kLargeHeight);
    ASSERT_EQ(C2_OK, mComponent->start());
    encodeSession(7, kLargeWidth, kLargeHeight);
}

TEST_P(ProductEncodeTest, ChangesToAnAdaptiveResolution) {
    configureStream(kLargeWidth, kLargeHeight);
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kLargeWidth, kLargeHeight);
    constexpr uint64_t kChange = 6, kCount = 12;
    queuePictures(pictures, 0, kChange);
    std::vector<FinishedWork> works = collect(kChange);
    // Half the size from picture 6 on; the pictures keep coming at the source size.
    C2StreamKynVencAdaptiveResolutionTuning change(0u);
    change.modified = 1;
    change.width = kSmallWidth;
    change.height = kSmallHeight;
    ASSERT_EQ(C2_OK, configure({&change}));
    queuePictures(pictures, kChange, kCount - kChange);
    queueEndOfStream(kCount);
    std::vector<FinishedWork> rest = collect(kCount - kChange + 1);
    works.insert(works.end(), rest.begin(), rest.end());
    ExpectEachOnce(works, Range(0, kCount + 1));
    ExpectCoded(works, 0, kCount);

    EXPECT_EQ("", checkDecodes(GetParam().stream, Between(works, 0, kChange),
                               [&](uint64_t i) { return pictures.expected(i); }));
    std::vector<FinishedWork> smaller = Between(works, kChange, kCount + 1);
    ExpectHeadersFirst(GetParam(), smaller);
    EXPECT_EQ("", checkDecodes(GetParam().stream, smaller, [&](uint64_t i) {
                  return pictures.expectedScaled(i, kSmallWidth, kSmallHeight);
              }));
}

void ProductEncodeTest::encodeAroundABadWork(
        const std::function<std::unique_ptr<C2Work>(uint64_t frameIndex)>& makeBad, bool error) {
    MovingPictures pictures(kSmallWidth, kSmallHeight);
    ASSERT_EQ(C2_OK, mComponent->start());
    constexpr uint64_t kBad = 3, kCount = 7;
    for (uint64_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(C2_OK,
                  queueWork(*mComponent,
                            i == kBad ? makeBad(i) : makeWork(i, i * kFrameUs, pictures.block(i))));
    }
    queueEndOfStream(kCount);
    std::vector<FinishedWork> works = collect(kCount + 1);
    std::vector<uint64_t> indices = FrameIndices(works);
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(Range(0, kCount + 1), indices);
    for (const FinishedWork& work : works) {
        if (work.frameIndex == kBad) {
            EXPECT_EQ(error, work.result != C2_OK) << work.result;
            EXPECT_TRUE(work.units.empty());
        } else {
            EXPECT_EQ(C2_OK, work.result) << "work " << work.frameIndex;
        }
    }
    ExpectCoded(works, 0, kBad);
    ExpectCoded(works, kBad + 1, kCount);
    EXPECT_EQ("", checkDecodes(GetParam().stream, works,
                               [&](uint64_t i) { return pictures.expected(i); }));
    ASSERT_EQ(C2_OK, mComponent->stop());
    EXPECT_TRUE(mListener->errors().empty());
}

TEST_P(ProductEncodeTest, BadInputComesBackOnceAndEncodingGoesOn) {
    MovingPictures tooSmall(kSmallWidth / 2, kSmallHeight / 2);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<C2Work>(uint64_t frameIndex)> make;
        // The framework drops a missing buffer and answers the work as one without a picture.
        bool error;
    } cases[] = {
            {"a work whose buffer is missing",
             [](uint64_t i) {
                 std::unique_ptr<C2Work> work = makeWork(i, i * kFrameUs);
                 work->input.buffers.push_back(nullptr);
                 return work;
             },
             false},
            {"a picture smaller than the stream",
             [&](uint64_t i) { return makeWork(i, i * kFrameUs, tooSmall.block(i)); }, true},
    };
    configureStream(kSmallWidth, kSmallHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        encodeAroundABadWork(c.make, c.error);
    }
}

TEST_P(ProductEncodeTest, APictureWhoseFenceFailsComesBackWithAnError) {
    MovingPictures pictures(kSmallWidth, kSmallHeight);
    configureStream(kSmallWidth, kSmallHeight);
    encodeAroundABadWork(
            [&](uint64_t i) {
                return makeWork(i, i * kFrameUs, pictures.block(i), 0, failingFence());
            },
            true);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ProductEncodeTest, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                             return std::string(info.param.label);
                         });

// The part of |picture| at (left, top), |width| x |height|.
Yuv420 Crop(const Yuv420& picture, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    Yuv420 part;
    part.width = width;
    part.height = height;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = &picture.y[static_cast<size_t>(top + y) * picture.width + left];
        part.y.insert(part.y.end(), row, row + width);
    }
    return part;
}

// An image coded as a grid of tiles comes back as one work per tile, the first with the sync
// frame; each tile decodes alone to its part of the picture. Without tiles the output is one
// picture.
class ProductOutputSplitTest : public ProductTest {};

TEST_F(ProductOutputSplitTest, SplitsTheOutputIntoItsTiles) {
    struct Case {
        const char* name;
        uint32_t columns, rows;  // 0: no tile layout
    } cases[] = {
            {"one tile", 1, 1},
            {"three tiles", 3, 1},
            {"no tiles", 0, 0},
    };
    constexpr uint32_t kTile = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFactory factory(Product(), "CreateCodec2HeifFactory");
        ASSERT_NE(nullptr, factory.get());
        std::shared_ptr<C2Component> component;
        ASSERT_EQ(C2_OK, factory->createComponent(2, &component));
        auto listener = std::make_shared<WorkCollector>();
        ASSERT_EQ(C2_OK, component->setListener_vb(listener, C2_MAY_BLOCK));
        const uint32_t width = kTile * std::max(c.columns, 1u);
        const uint32_t height = kTile * std::max(c.rows, 1u);
        C2StreamPictureSizeInfo::input size(0u, width, height);
        std::vector<C2Param*> params{&size};
        C2StreamTileLayoutInfo::input layout(0u, C2PictureSizeStruct(kTile, kTile), c.columns,
                                             c.rows);
        if (c.columns != 0) params.push_back(&layout);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        ASSERT_EQ(C2_OK, component->intf()->config_vb(params, C2_MAY_BLOCK, &failures));
        ASSERT_TRUE(failures.empty());
        ASSERT_EQ(C2_OK, component->start());

        MovingPictures pictures(width, height);
        ASSERT_EQ(C2_OK, queueWork(*component, makeWork(0, 0, pictures.block(0),
                                                        C2FrameData::FLAG_END_OF_STREAM)));
        const size_t pieces = std::max<size_t>(size_t(c.columns) * c.rows, 1);
        EXPECT_TRUE(listener->waitForWorks(pieces));
        std::vector<FinishedWork> works = readWorks(listener->take());
        ASSERT_EQ(pieces, works.size());
        for (size_t i = 0; i < works.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            EXPECT_EQ(C2_OK, works[i].result);
            EXPECT_EQ(0u, works[i].frameIndex);
            ASSERT_EQ(1u, works[i].units.size());
            EXPECT_EQ(i == 0, works[i].syncFrame);
            // Each piece is a picture of its own, its stream headers in front.
            std::vector<DecodedPicture> decoded = decodeStream(
                    StreamCodec::kHevc, works[i].initData, works[i].units, Headers::kInBand);
            ASSERT_EQ(1u, decoded.size());
            const uint32_t left = c.columns == 0 ? 0 : kTile * (i % c.columns);
            const uint32_t top = c.columns == 0 ? 0 : kTile * (i / c.columns);
            const Yuv420 part =
                    Crop(pictures.expected(0), left, top, decoded[0].width, decoded[0].height);
            EXPECT_EQ(c.columns == 0 ? width : kTile, decoded[0].width);
            EXPECT_GT(lumaPsnr(decoded[0].y, part.y), 30.0);
        }
        component->stop();
        component->release();
    }
}

}  // namespace
}  // namespace kyn::test
