// The encoder's features end to end, as a client switches them on: through the product
// library's factories, on the kernel driver's engine over its stand-in. What reaches the driver
// (controls, formats, the planes and metadata queued with each picture) is read back from the
// stand-in's records; what reaches the client from the finished works.
#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <C2Component.h>
#include <C2Config.h>
#include <C2KynConfig.h>
#include <C2KynConfigExt.h>
#include <C2PlatformSupport.h>
#include <grmeta/grmeta_testing.h>
#include <kynboost/BoostRecord.h>
#include <kynvcodec/StandInDriver.h>
#include <testsupport/EncoderClient.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>
#include <vcodec/v4l2/KynVideoDev.h>

#include "ProductFixture.h"

namespace kyn::test {
namespace {

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::QueuedBuffer;

constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint64_t kFrameUs = 33333;
// Multiples of 32, so that a batch's pictures lie at the offsets the camera gives them.
constexpr uint32_t kWidth = 256, kHeight = 192;
constexpr uint32_t kPictureBytes = kWidth * kHeight * 3 / 2;
// Pictures in the platform's NV12, which the driver takes as it is: nothing is converted.
constexpr uint32_t kNv12 = 0x1000;

uint32_t Le32(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, 4);
    return value;
}

// The bytes of an output in protected memory, read through its descriptor as the secure decoder
// behind a client reads them; the client itself may not map it.
std::vector<uint8_t> ProtectedBytes(const C2Buffer& buffer) {
    std::vector<uint8_t> bytes;
    for (const C2ConstLinearBlock& block : buffer.data().linearBlocks()) {
        const C2Handle* handle = block.handle();
        const size_t end = size_t(block.offset()) + block.size();
        if (handle == nullptr || handle->numFds < 1 || block.size() == 0) continue;
        void* at = mmap(nullptr, end, PROT_READ, MAP_SHARED, handle->data[0], 0);
        if (at == MAP_FAILED) continue;
        const uint8_t* data = static_cast<const uint8_t*>(at) + block.offset();
        bytes.insert(bytes.end(), data, data + block.size());
        munmap(at, end);
    }
    return bytes;
}

// One component of the product with a listener, configured for a stream of kWidth x kHeight.
class ProductFeaturesTest : public ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        Driver::get().reset();
        kyn::grmeta::Reset();
    }
    void TearDown() override {
        release();
        Product().restoreConfig();
        kyn::grmeta::Reset();
    }

    void make(const char* create = "CreateCodec2AvcFactory") {
        mFactory = std::make_unique<ScopedFactory>(Product(), create);
        ASSERT_NE(nullptr, mFactory->get());
        ASSERT_EQ(C2_OK, (*mFactory)->createComponent(7, &mComponent));
        mListener = std::make_shared<WorkCollector>();
        ASSERT_EQ(C2_OK, mComponent->setListener_vb(mListener, C2_MAY_BLOCK));
    }
    // The component stopped and released; true once the driver has no context open (its last
    // reference may go on one of the component's threads, a little later).
    bool release() {
        if (mComponent) {
            mComponent->stop();
            mComponent->release();
            mComponent.reset();
        }
        mFactory.reset();
        for (int i = 0; i < 500; ++i) {
            if (Driver::get().openContexts() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void configure(std::vector<C2Param*> params) {
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        ASSERT_EQ(C2_OK, mComponent->intf()->config_vb(params, C2_MAY_BLOCK, &failures));
        ASSERT_TRUE(failures.empty());
    }
    void configureStream(uint32_t bitrate = 1000000, float fps = 30.f) {
        C2StreamPictureSizeInfo::input size(0u, kWidth, kHeight);
        C2StreamBitrateInfo::output rate(0u, bitrate);
        C2StreamFrameRateInfo::output frameRate(0u, fps);
        C2StreamPixelFormatInfo::input format(0u, kNv12);
        configure({&size, &rate, &frameRate, &format});
    }
    // Queues pictures |first| .. |first| + |count| - 1 and waits for |works| finished works
    // (one a picture unless given).
    std::vector<FinishedWork> encode(const MovingPictures& pictures, uint64_t first, uint64_t count,
                                     size_t works = 0) {
        for (uint64_t i = first; i < first + count; ++i) {
            EXPECT_EQ(C2_OK, queueWork(*mComponent, makeWork(i, i * kFrameUs, pictures.block(i))));
        }
        return collect(works ? works : count);
    }
    std::vector<FinishedWork> collect(size_t count) {
        EXPECT_TRUE(mListener->waitForWorks(count))
                << "only " << mListener->count() << " of " << count << " works came back";
        return readWorks(mListener->take());
    }

    static int32_t LastControl(uint32_t id) {
        std::vector<kyn::vcodec_driver::Control> controls = Driver::get().controls(id);
        return controls.empty() ? INT32_MIN : controls.back().value;
    }
    // The pictures queued to the driver (those with a plane of data).
    static std::vector<QueuedBuffer> QueuedPictures() {
        std::vector<QueuedBuffer> pictures;
        for (const QueuedBuffer& b : Driver::get().queued(kIn)) {
            if (b.planes > 0 && b.bytesused[0] > 0) pictures.push_back(b);
        }
        return pictures;
    }

    std::unique_ptr<ScopedFactory> mFactory;
    std::shared_ptr<C2Component> mComponent;
    std::shared_ptr<WorkCollector> mListener;
};

// A feature's switch as a client sets it.
template <typename Switch>
std::unique_ptr<C2Param> On() {
    auto param = std::make_unique<Switch>(0u);
    param->featureOn = 1;
    return param;
}

TEST_F(ProductFeaturesTest, ModesReachTheDriverAtStart) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<C2Param>()> param;
        uint32_t bitrate;
        std::function<void()> check;
    } cases[] = {
            {"video over LTE", On<C2StreamKynExtVencVilteTuning>, 1000000,
             [] {
                 EXPECT_EQ(KYN_VENC_SCENARIO_VILTE, LastControl(V4L2_CID_KYN_VENC_SCENARIO));
                 EXPECT_EQ(int32_t(kWidth), LastControl(V4L2_CID_KYN_VENC_MAX_WIDTH));
                 EXPECT_EQ(int32_t(kHeight), LastControl(V4L2_CID_KYN_VENC_MAX_HEIGHT));
             }},
            // 256 x 192 at 30 pictures a second, 100 kb/s: compressed 176 times, above 94.
            {"WeChat recording", On<C2StreamKynExtWechatTuning>, 100000,
             [] {
                 EXPECT_EQ(KYN_VENC_SCENARIO_WECHAT, LastControl(V4L2_CID_KYN_VENC_SCENARIO));
                 std::vector<v4l2_format> raw = Driver::get().formatsSet(kIn);
                 ASSERT_FALSE(raw.empty());
                 EXPECT_EQ(uint32_t(V4L2_PIX_FMT_YVU420), raw.back().fmt.pix_mp.pixelformat);
             }},
            // At 1 Mb/s the stream is compressed 17 times: no WeChat mode, the format stays.
            {"WeChat recording, weakly compressed", On<C2StreamKynExtWechatTuning>, 1000000,
             [] {
                 EXPECT_EQ(INT32_MIN, LastControl(V4L2_CID_KYN_VENC_SCENARIO));
                 std::vector<v4l2_format> raw = Driver::get().formatsSet(kIn);
                 ASSERT_FALSE(raw.empty());
                 EXPECT_EQ(uint32_t(V4L2_PIX_FMT_NV12), raw.back().fmt.pix_mp.pixelformat);
             }},
            {"high quality", On<C2StreamKynExtHighqualityTuning>, 1000000,
             [] { EXPECT_EQ(1, LastControl(V4L2_CID_KYN_VENC_HIGH_QUALITY)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver::get().reset();
        ASSERT_NO_FATAL_FAILURE(make());
        ASSERT_NO_FATAL_FAILURE(configureStream(c.bitrate));
        std::unique_ptr<C2Param> param = c.param();
        ASSERT_NO_FATAL_FAILURE(configure({param.get()}));
        ASSERT_EQ(C2_OK, mComponent->start());
        MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
        std::vector<FinishedWork> works = encode(pictures, 0, 3);
        c.check();
        EXPECT_EQ("", checkDecodes(StreamCodec::kH264, works,
                                   [&](uint64_t i) { return pictures.expected(i); }));
        EXPECT_TRUE(mListener->errors().empty());
        EXPECT_TRUE(release());
    }
}

// A secure component runs the driver in its secure mode whatever a client sets its switch to.
TEST_F(ProductFeaturesTest, SecureComponentStartsTheDriverInSecureMode) {
    ScopedProperty securePath("ro.vendor.kyn_sec_video_path_support", "1");
    ASSERT_NO_FATAL_FAILURE(make("CreateCodec2AvcSecFactory"));
    ASSERT_NO_FATAL_FAILURE(configureStream());
    C2StreamKynExtSvrTuning off(0u);
    off.featureOn = 0;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    mComponent->intf()->config_vb({&off}, C2_MAY_BLOCK, &failures);
    ASSERT_EQ(C2_OK, mComponent->start());
    ASSERT_EQ(C2_OK,
              queueWork(*mComponent, makeWork(0, 0, nullptr, C2FrameData::FLAG_END_OF_STREAM)));
    collect(1);
    EXPECT_EQ(1, LastControl(V4L2_CID_KYN_SECURE_MODE));
}

// A secure component's output lies in protected memory, which neither it nor its client may
// map: it hands the output on unread, the stream's configuration as a codec-configuration work
// of its own ahead of the first picture, each key frame marked from what the engine reported.
// Read as the secure decoder behind the client reads it, the stream decodes to the pictures.
TEST_F(ProductFeaturesTest, SecureOutputIsHandedOnUnreadWithItsKeyFrames) {
    ScopedProperty securePath("ro.vendor.kyn_sec_video_path_support", "1");
    for (const char* engine : {"v4l2", "proprietary"}) {
        SCOPED_TRACE(engine);
        Product().setDriverInterface("c2.kyn.avc.encoder.secure", engine);
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(make("CreateCodec2AvcSecFactory"));
        ASSERT_NO_FATAL_FAILURE(configureStream());
        C2StreamSyncFrameIntervalTuning::output sync(0u, 4 * kFrameUs);  // every 4th picture
        ASSERT_NO_FATAL_FAILURE(configure({&sync}));
        ASSERT_EQ(C2_OK, mComponent->start());
        MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
        constexpr uint64_t kPictures = 8;
        for (uint64_t i = 0; i < kPictures; ++i) {
            ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(i, i * kFrameUs, pictures.block(i))));
        }
        ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(kPictures, kPictures * kFrameUs, nullptr,
                                                         C2FrameData::FLAG_END_OF_STREAM)));
        ASSERT_TRUE(mListener->waitUntil([](const std::vector<std::unique_ptr<C2Work>>& done) {
            return !done.empty() && !done.back()->worklets.empty() &&
                   (done.back()->worklets.front()->output.flags &
                    C2FrameData::FLAG_END_OF_STREAM) != 0;
        }));
        std::vector<std::unique_ptr<C2Work>> done = mListener->take();
        EXPECT_TRUE(release());
        Product().restoreConfig();

        EXPECT_FALSE(log.contains("read view map failed"));
        EXPECT_TRUE(mListener->errors().empty());
        std::vector<FinishedWork> coded;  // the pictures, read through their descriptors
        std::vector<uint8_t> headers;
        std::vector<uint64_t> keyFrames;
        for (size_t i = 0; i < done.size(); ++i) {
            SCOPED_TRACE(i);
            const C2Work& work = *done[i];
            ASSERT_EQ(C2_OK, work.result);
            const C2FrameData& out = work.worklets.front()->output;
            FinishedWork read = readWork(work);
            EXPECT_TRUE(read.initData.empty()) << "a protected output was read";
            if (out.flags & C2FrameData::FLAG_CODEC_CONFIG) {
                EXPECT_EQ(0u, i) << "the configuration comes first";
                EXPECT_EQ(0u, read.frameIndex);
                ASSERT_EQ(1u, out.buffers.size());
                EXPECT_FALSE(read.syncFrame);
                headers = ProtectedBytes(*out.buffers.front());
                continue;
            }
            if (out.buffers.empty() || ProtectedBytes(*out.buffers.front()).empty()) continue;
            ASSERT_EQ(1u, out.buffers.size());
            read.units = {ProtectedBytes(*out.buffers.front())};
            if (read.syncFrame) keyFrames.push_back(read.frameIndex);
            coded.push_back(read);
        }
        ASSERT_FALSE(headers.empty()) << "no codec-configuration work";
        EXPECT_EQ(kPictures, coded.size());
        EXPECT_EQ((std::vector<uint64_t>{0, 4}), keyFrames);
        coded.front().initData = headers;
        EXPECT_EQ("", checkDecodes(StreamCodec::kH264, coded,
                                   [&](uint64_t i) { return pictures.expected(i); }));
    }
}

// With the property on, a resolution the driver reports for the call becomes the stream's:
// the engine starts again at that size and the pictures after it are coded at it.
TEST_F(ProductFeaturesTest, VideoOverLteFollowsTheResolutionTheDriverReports) {
    ScopedProperty change("vendor.kyn.c2.venc.vilte.resolution.change", "1");
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(configureStream());
    auto vilte = On<C2StreamKynExtVencVilteTuning>();
    ASSERT_NO_FATAL_FAILURE(configure({vilte.get()}));
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
    encode(pictures, 0, 2);
    // The driver's report is read when outputs come back, and acted on with a later picture.
    Driver::get().setResolutionChange(128, 96, 30, 1);
    auto changed = [] {
        std::vector<v4l2_format> raw = Driver::get().formatsSet(kIn);
        return !raw.empty() && raw.back().fmt.pix_mp.width == 128 &&
               raw.back().fmt.pix_mp.height == 96;
    };
    uint64_t next = 2;
    std::vector<FinishedWork> works;
    for (; next < 12 && !changed(); ++next) {
        std::vector<FinishedWork> done = encode(pictures, next, 1);
        works.insert(works.end(), done.begin(), done.end());
    }
    ASSERT_TRUE(changed()) << "the driver was never set to the reported size";
    std::vector<FinishedWork> after = encode(pictures, next, 2);
    works.insert(works.end(), after.begin(), after.end());

    C2StreamPictureSizeInfo::input size(0u);
    ASSERT_EQ(C2_OK, mComponent->intf()->query_vb({&size}, {}, C2_MAY_BLOCK, nullptr));
    EXPECT_EQ(128u, size.width);
    EXPECT_EQ(96u, size.height);
    // The last pictures decode at the new size.
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> headers;
    for (const FinishedWork& w : works) {
        if (!w.initData.empty()) headers = w.initData;
        for (const auto& u : w.units) units.push_back(u);
    }
    std::vector<DecodedPicture> decoded =
            decodeStream(StreamCodec::kH264, headers, units, Headers::kInBand);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(128u, decoded.back().width);
    EXPECT_EQ(96u, decoded.back().height);
    EXPECT_TRUE(mListener->errors().empty());
}

// A camera buffer holding |times|.size() pictures back to back, picture i of luma 40 + 50 i,
// whose batch record claims |count| pictures (their number unless given).
std::shared_ptr<C2GraphicBlock> BatchBlock(const std::vector<uint64_t>& times, int64_t count = -1) {
    const uint32_t n = std::max<uint32_t>(times.size(), 1);
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, android::CreateBasicGraphicBlockPool()->fetchGraphicBlock(
                             kWidth, kHeight * n, kNv12, C2MemoryUsage(5), &block));
    if (!block) return nullptr;
    const int fd = block->handle()->data[0];
    const size_t size = size_t(kPictureBytes) * n;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_NE(MAP_FAILED, mapped);
    if (mapped == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<uint8_t*>(mapped);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* picture = bytes + size_t(i) * kPictureBytes;
        memset(picture, 40 + 50 * i, kWidth * kHeight);
        memset(picture + kWidth * kHeight, 128, kWidth * kHeight / 2);
    }
    munmap(mapped, size);
    uint8_t record[GRMETA_SMVR_INFO_SIZE] = {};
    const uint32_t claimed = count < 0 ? uint32_t(times.size()) : uint32_t(count);
    memcpy(record, &claimed, 4);
    memcpy(record + 8, times.data(), std::min<size_t>(times.size(), 33) * 8);
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_SMVR_INFO, record, sizeof(record));
    // As the camera describes it: a picture of the stream's size, in memory that holds them all.
    kyn::grmeta::SetValue<uint32_t>(block->handle(), GRMETA_GET_HEIGHT, kHeight);
    return block;
}

// Slow-motion and high-frame-rate recording: a buffer of three pictures reaches the driver as
// three pictures at their offsets with their own timestamps, and comes back as three coded
// pictures in order.
TEST_F(ProductFeaturesTest, BatchedCameraBuffersAreCodedPictureByPicture) {
    struct Case {
        const char* name;
        float stretch;
        std::vector<uint64_t> timestamps;  // of the pictures as the driver gets them
    } cases[] = {
            // Captured 8333 us apart, stretched four times; the gap to the first batch is held
            // to the frame interval of 8333 us.
            {"slow motion", 4.0f, {100000, 133332, 166664, 174997, 208329, 241661}},
            {"high frame rate", 1.0f, {100000, 108333, 116666, 124999, 133332, 141665}},
    };
    // Capture times in nanoseconds, all even: every interval is stretched.
    const std::vector<uint64_t> first{1000000000, 1008333334, 1016666668};
    const std::vector<uint64_t> second{1025000002, 1033333336, 1041666670};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver::get().reset();
        ASSERT_NO_FATAL_FAILURE(make());
        ASSERT_NO_FATAL_FAILURE(configureStream(2000000, 120.f));
        C2ComponentTimeStretchTuning stretch(c.stretch);
        C2OperatingRateTuning rate(120.f);
        ASSERT_NO_FATAL_FAILURE(configure({&stretch, &rate}));
        ASSERT_EQ(C2_OK, mComponent->start());
        ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(0, 100000, BatchBlock(first))));
        ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(1, 500000, BatchBlock(second))));
        // The stream headers come first, in a work of their own.
        std::vector<FinishedWork> works = collect(7);

        std::vector<QueuedBuffer> queued = QueuedPictures();
        ASSERT_EQ(6u, queued.size());
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ((i % 3) * kPictureBytes, queued[i].dataOffset[0]) << i;
            EXPECT_EQ(c.timestamps[i], queued[i].timestampUs) << i;
        }
        // The headers as codec configuration only, not also as a coded unit.
        ASSERT_FALSE(works.empty());
        EXPECT_FALSE(works[0].initData.empty());
        EXPECT_TRUE(works[0].units.empty()) << "the headers went on as a picture";
        // Every picture is coded once, in capture order.
        std::vector<std::vector<uint8_t>> units;
        std::vector<uint8_t> headers;
        for (const FinishedWork& w : works) {
            EXPECT_EQ(C2_OK, w.result);
            if (!w.initData.empty()) headers = w.initData;
            for (const auto& u : w.units) units.push_back(u);
        }
        EXPECT_EQ(6u, units.size());
        std::vector<DecodedPicture> decoded = decodeStream(StreamCodec::kH264, headers, units);
        ASSERT_EQ(6u, decoded.size());
        for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(40 + 50 * (i % 3), meanLuma(decoded[i]), 6) << i;
        EXPECT_TRUE(mListener->errors().empty());
        EXPECT_TRUE(release());
    }
}

// Words of the static HDR record and of the HDR10+ record a camera leaves with a picture.
std::vector<uint32_t> StaticHdr(uint32_t transfer) {
    // primaries, transfer, matrix; display primaries x (g, b, r), y (g, b, r); white point;
    // mastering luminance max and min; content light level max and frame average.
    return {9,     transfer, 9,     8500, 6550, 35400, 39850, 2300,
            14600, 15635,    16450, 1000, 50,   1000,  400};
}
std::vector<uint32_t> Hdr10Plus(uint32_t distributions, uint32_t anchors) {
    std::vector<uint32_t> words(GRMETA_HDR10P_INFO_SIZE / 4, 0);
    words[0] = 0xB5;  // the identification of HDR10+
    words[1] = 0x3C;
    words[2] = 0x01;
    words[3] = 0x04;
    words[4] = 1;                                              // application version
    words[6] = 400;                                            // targeted display maximum luminance
    for (uint32_t i = 0; i < 3; ++i) words[8 + i] = 1000 + i;  // maxscl
    words[11] = 700;                                           // average maxRGB
    words[12] = distributions;
    for (uint32_t i = 0; i < 10; ++i) {
        words[13 + i] = 10 * (i + 1);
        words[23 + i] = 2000 + i;
    }
    words[34] = 33;  // knee point
    words[35] = 1;   // tone mapping
    words[36] = 34;
    words[37] = 35;
    words[38] = anchors;
    for (uint32_t j = 0; j < 15; ++j) words[39 + j] = 500 + j;
    words[54] = 54;
    words[55] = 55;
    return words;
}
void SetHdr(const std::shared_ptr<C2GraphicBlock>& block, const std::vector<uint32_t>& hdr,
            const std::vector<uint32_t>& dynamic) {
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_HDR_INFO, hdr.data(), hdr.size() * 4);
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_HDR10P_INFO, dynamic.data(),
                           dynamic.size() * 4);
}

// HDR recording: the static description reaches the driver's colour record, the dynamic one
// the metadata memory queued with each picture, where the directory names it.
TEST_F(ProductFeaturesTest, HdrRecordsReachTheDriverWithEachPicture) {
    ASSERT_NO_FATAL_FAILURE(make("CreateCodec2HevcFactory"));
    ASSERT_NO_FATAL_FAILURE(configureStream());
    auto hdr = On<C2StreamKynExtHdrTuning>();
    ASSERT_NO_FATAL_FAILURE(configure({hdr.get()}));
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
    for (uint64_t i = 0; i < 2; ++i) {
        std::shared_ptr<C2GraphicBlock> block = pictures.block(i);
        ASSERT_NE(nullptr, block);
        SetHdr(block, StaticHdr(16), Hdr10Plus(3, 2));
        ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(i, i * kFrameUs, block)));
    }
    ASSERT_TRUE(mListener->waitForWorks(2));
    std::vector<std::unique_ptr<C2Work>> done = mListener->take();
    ASSERT_EQ(2u, done.size());
    // The client learns once that access units are no longer single NAL units.
    size_t reports = 0;
    for (const auto& work : done) {
        for (const auto& update : work->worklets.front()->output.configUpdate) {
            if (update->index() == C2PortKynEncodedFrameInfoSetting::PARAM_TYPE) {
                ++reports;
                EXPECT_EQ(0u, static_cast<C2PortKynEncodedFrameInfoSetting&>(*update).isSingleNal);
            }
        }
    }
    EXPECT_EQ(1u, reports);
    std::vector<FinishedWork> works = readWorks(done);
    EXPECT_EQ("", checkDecodes(StreamCodec::kHevc, works,
                               [&](uint64_t i) { return pictures.expected(i); }));

    EXPECT_EQ(KYN_VENC_SCENARIO_HDR, LastControl(V4L2_CID_KYN_VENC_SCENARIO));
    std::vector<kyn::vcodec_driver::Control> colour =
            Driver::get().controls(V4L2_CID_KYN_COLOR_DESC);
    ASSERT_FALSE(colour.empty());
    ASSERT_EQ(size_t(KYN_COLOR_DESC_SIZE), colour.back().payload.size());
    vcodec::v4l2::DRV_COLORDESC_T desc;
    memcpy(&desc, colour.back().payload.data(), sizeof(desc));
    EXPECT_EQ(9u, desc.u4ColorPrimaries);
    EXPECT_EQ(16u, desc.u4TransformCharacter);
    EXPECT_EQ(10000000u, desc.u4MaxDisplayMasteringLuminance);
    EXPECT_EQ(1000u, desc.u4MaxContentLightLevel);
    EXPECT_EQ(400u, desc.u4MaxPicAverageLightLevel);

    std::vector<QueuedBuffer> queued = QueuedPictures();
    ASSERT_EQ(2u, queued.size());
    for (const QueuedBuffer& b : queued) {
        ASSERT_TRUE(b.flags & V4L2_BUF_FLAG_EXTRA_META);
        ASSERT_GE(b.metadata.size(), 128u + 204u);
        const uint8_t* entry = b.metadata.data();
        EXPECT_EQ(1, entry[0]);            // in use
        EXPECT_EQ(0, entry[1]);            // inside this memory
        EXPECT_EQ(0u, Le32(entry + 4));    // HDR dynamic metadata
        EXPECT_EQ(204u, Le32(entry + 8));  // its size
        ASSERT_EQ(128u, Le32(entry + 12));
        const uint8_t* record = b.metadata.data() + 128;
        EXPECT_EQ(1000u, Le32(record));      // maxscl
        EXPECT_EQ(700u, Le32(record + 12));  // average maxRGB
        EXPECT_EQ(3u, Le32(record + 16));    // distribution entries
        EXPECT_EQ(30u, Le32(record + 28));
        EXPECT_EQ(0u, Le32(record + 32));  // past the three entries
        EXPECT_EQ(2002u, Le32(record + 68));
        EXPECT_EQ(1u, Le32(record + 108));  // tone mapping
        EXPECT_EQ(2u, Le32(record + 120));  // anchors
        EXPECT_EQ(501u, Le32(record + 128));
        EXPECT_EQ(0u, Le32(record + 132));
        EXPECT_EQ(4u, Le32(record + 192));  // application identifier
        EXPECT_EQ(400u, Le32(record + 196));
        EXPECT_EQ(0, entry[16]);  // the next entry is free
    }
    EXPECT_TRUE(mListener->errors().empty());
}

// Wi-Fi display: each picture is coded twice, the second time 8000 us later, each coded frame
// comes back as the frame and its dummy NAL unit in works of their own, and a CPU-frequency
// floor is held while the component lives.
TEST_F(ProductFeaturesTest, WifiDisplayEncodesTwiceSplitsTheDummyNalAndHoldsTheCpuFloor) {
    void* boost = dlopen("libkynboost_client_vendor.so", RTLD_NOW);
    ASSERT_NE(nullptr, boost) << dlerror();
    auto held =
            reinterpret_cast<decltype(&kynboost_held_count)>(dlsym(boost, "kynboost_held_count"));
    auto reset = reinterpret_cast<decltype(&kynboost_reset)>(dlsym(boost, "kynboost_reset"));
    ASSERT_NE(nullptr, held);
    ASSERT_NE(nullptr, reset);
    reset();

    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(configureStream());
    C2StreamKynExtWfdTuning wfd(0u);
    wfd.featureOn = 1;
    wfd.dummyNalEnabled = 1;
    wfd.sliceCount = 1;
    wfd.lowLatencyEnabled = 1;
    ASSERT_NO_FATAL_FAILURE(configure({&wfd}));
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
    // The stream headers, and two codings of each picture, each coding split in two.
    std::vector<FinishedWork> works = encode(pictures, 1, 3, 13);
    ASSERT_EQ(13u, works.size());
    EXPECT_EQ(1, held());

    EXPECT_EQ(KYN_VENC_SCENARIO_WFD, LastControl(V4L2_CID_KYN_VENC_SCENARIO));
    EXPECT_EQ(1, LastControl(V4L2_CID_KYN_VENC_DUMMY_NAL));
    std::vector<QueuedBuffer> queued = QueuedPictures();
    ASSERT_EQ(6u, queued.size());
    for (size_t i = 0; i < 6; ++i) {
        const uint64_t ts = (1 + i / 2) * kFrameUs + (i % 2 ? 8000 : 0);
        EXPECT_EQ(ts, queued[i].timestampUs) << i;
        EXPECT_EQ(queued[i - i % 2].fd[0], queued[i].fd[0]) << i;  // the same picture
    }
    // The headers come first, as codec configuration only.
    const std::vector<uint8_t> headers = works[0].initData;
    EXPECT_FALSE(headers.empty());
    EXPECT_TRUE(works[0].units.empty()) << "the headers went on as a picture";
    const std::vector<uint8_t> filler{0, 0, 0, 1, 0x0C, 0x80};
    std::vector<std::vector<uint8_t>> frames;
    size_t fillers = 0;
    for (size_t i = 1; i < works.size(); ++i) {
        const FinishedWork& w = works[i];
        EXPECT_EQ(C2_OK, w.result);
        EXPECT_TRUE(w.initData.empty());
        ASSERT_EQ(1u, w.units.size());
        if (w.units[0] == filler) {
            ++fillers;
        } else {
            frames.push_back(w.units[0]);
        }
    }
    // Every coded frame arrived without its tail, which came on its own, and they decode.
    EXPECT_EQ(6u, fillers);
    ASSERT_EQ(6u, frames.size());
    EXPECT_EQ(6u, decodeStream(StreamCodec::kH264, headers, frames).size());

    release();
    EXPECT_EQ(0, held());
}

// QP maps: the map a client sends applies to the pictures queued after it, named by
// descriptor in the directory of each picture's metadata; the frame-level QP it carries, and
// one set alone, reach the driver's frame QP control.
TEST_F(ProductFeaturesTest, QpMapsAndFrameLevelQpReachTheDriver) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(configureStream());
    // AVC at 256 x 192: blocks of 16 pixels, 16 x 12 of them, 192 bytes.
    std::unique_ptr<C2StreamKynExtQpmapTuning> map =
            C2StreamKynExtQpmapTuning::AllocUnique(192, 0u, 1u, 1u, 30);
    memset(map->m.data, 20, 192);
    ASSERT_NO_FATAL_FAILURE(configure({map.get()}));
    ASSERT_EQ(C2_OK, mComponent->start());
    MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
    std::vector<FinishedWork> works = encode(pictures, 0, 3);
    EXPECT_EQ("", checkDecodes(StreamCodec::kH264, works,
                               [&](uint64_t i) { return pictures.expected(i); }));

    EXPECT_EQ(3, LastControl(V4L2_CID_KYN_VENC_QP_CTRL_MODE));
    EXPECT_EQ(30, LastControl(V4L2_CID_KYN_VENC_FRAME_QP));
    std::vector<QueuedBuffer> queued = QueuedPictures();
    ASSERT_EQ(3u, queued.size());
    for (const QueuedBuffer& b : queued) {
        ASSERT_TRUE(b.flags & V4L2_BUF_FLAG_EXTRA_META);
        ASSERT_GE(b.metadata.size(), 16u);
        EXPECT_EQ(1, b.metadata[0]);            // in use
        EXPECT_EQ(1, b.metadata[1]);            // held by descriptor
        EXPECT_EQ(1u, Le32(&b.metadata[4]));    // a QP map
        EXPECT_EQ(192u, Le32(&b.metadata[8]));  // of the picture's size
        EXPECT_GE(int32_t(Le32(&b.metadata[12])), 0);
    }
    // A new map, with a new frame-level QP, serves the next picture.
    auto later = C2StreamKynExtQpmapTuning::AllocUnique(192, 0u, 1u, 1u, 36);
    memset(later->m.data, 24, 192);
    ASSERT_NO_FATAL_FAILURE(configure({later.get()}));
    encode(pictures, 3, 1);
    queued = QueuedPictures();
    ASSERT_EQ(4u, queued.size());
    ASSERT_GE(queued[3].metadata.size(), 16u);
    EXPECT_EQ(192u, Le32(&queued[3].metadata[8]));
    EXPECT_NE(Le32(&queued[2].metadata[12]), Le32(&queued[3].metadata[12]));
    EXPECT_EQ(36, LastControl(V4L2_CID_KYN_VENC_FRAME_QP));
    std::vector<kyn::vcodec_driver::EncodeSettings> coded = Driver::get().encodedSettings();
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(36, coded.back().frameQp);

    // The stream ends, which drops its maps; the next stream's client sends the same map again,
    // and it serves that stream's pictures.
    ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(4, 4 * kFrameUs, nullptr,
                                                     C2FrameData::FLAG_END_OF_STREAM)));
    collect(1);
    ASSERT_EQ(C2_OK, mComponent->stop());
    ASSERT_EQ(C2_OK, mComponent->start());
    ASSERT_NO_FATAL_FAILURE(configure({later.get()}));
    encode(pictures, 5, 1);
    queued = QueuedPictures();
    ASSERT_EQ(5u, queued.size());
    ASSERT_GE(queued[4].metadata.size(), 16u);
    EXPECT_EQ(1, queued[4].metadata[0]) << "the map sent again was not named";
    EXPECT_EQ(1u, Le32(&queued[4].metadata[4]));
    EXPECT_TRUE(mListener->errors().empty());
    release();

    // The frame-level feature alone sets its own QP control mode.
    Driver::get().reset();
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(configureStream());
    C2StreamKynExtFrameLevelQpTuning qp(0u);
    qp.featureOn = 1;
    qp.value = 28;
    ASSERT_NO_FATAL_FAILURE(configure({&qp}));
    ASSERT_EQ(C2_OK, mComponent->start());
    encode(pictures, 0, 2);
    EXPECT_EQ(1, LastControl(V4L2_CID_KYN_VENC_QP_CTRL_MODE));
    EXPECT_EQ(28, LastControl(V4L2_CID_KYN_VENC_FRAME_QP));
}

// Metadata a feature cannot trust fails the work that carried it and nothing else: nothing is
// read past the record, the failed work's picture never reaches the driver and the work comes
// back without output, and the pictures after it are coded.
TEST_F(ProductFeaturesTest, MalformedMetadataFailsOnlyItsWork) {
    struct Case {
        const char* name;
        const char* create;
        std::function<std::unique_ptr<C2Param>()> param;  // what switches the feature on
        // The picture of the bad work, and of the good ones.
        std::function<std::shared_ptr<C2GraphicBlock>(const MovingPictures&, uint64_t, bool)> block;
        size_t coded;  // pictures the driver gets from the two good works
    } cases[] = {
            {"a batch claiming more pictures than its record holds", "CreateCodec2AvcFactory",
             [] { return std::make_unique<C2ComponentTimeStretchTuning>(4.0f); },
             [](const MovingPictures&, uint64_t i, bool bad) {
                 std::vector<uint64_t> times{1000000000 + i * 40000000, 1008333334 + i * 40000000};
                 return BatchBlock(times, bad ? 34 : -1);
             },
             4},
            {"HDR10+ counts beyond the record", "CreateCodec2HevcFactory",
             On<C2StreamKynExtHdrTuning>,
             [](const MovingPictures& pictures, uint64_t i, bool bad) {
                 std::shared_ptr<C2GraphicBlock> block = pictures.block(i);
                 if (block) SetHdr(block, StaticHdr(16), Hdr10Plus(bad ? 11 : 3, bad ? 16 : 2));
                 return block;
             },
             2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver::get().reset();
        ASSERT_NO_FATAL_FAILURE(make(c.create));
        ASSERT_NO_FATAL_FAILURE(configureStream());
        std::unique_ptr<C2Param> param = c.param();
        ASSERT_NO_FATAL_FAILURE(configure({param.get()}));
        ASSERT_EQ(C2_OK, mComponent->start());
        MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
        for (uint64_t i = 0; i < 3; ++i) {
            ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(i, 100000 + i * kFrameUs,
                                                             c.block(pictures, i, i == 1))));
        }
        ASSERT_TRUE(mListener->waitUntil([](const std::vector<std::unique_ptr<C2Work>>& done) {
            std::set<uint64_t> indices;
            for (const auto& w : done) indices.insert(w->input.ordinal.frameIndex.peeku());
            return indices.count(2) == 1 && indices.count(0) == 1 && indices.count(1) == 1;
        }));
        std::vector<FinishedWork> works = readWorks(mListener->take());
        for (const FinishedWork& w : works) {
            EXPECT_EQ(w.frameIndex == 1 ? C2_CORRUPTED : C2_OK, w.result) << w.frameIndex;
            EXPECT_EQ(w.frameIndex == 1, w.units.empty() && w.initData.empty()) << w.frameIndex;
        }
        EXPECT_EQ(c.coded, QueuedPictures().size()) << "only the good works' pictures are coded";
        release();
    }
}

// A tile table that does not fit the coded output fails that image; the next one is split.
TEST_F(ProductFeaturesTest, HeifTileTableThatDoesNotFitFailsOnlyItsImage) {
    ASSERT_NO_FATAL_FAILURE(make("CreateCodec2HeifFactory"));
    C2StreamPictureSizeInfo::input size(0u, kWidth, kHeight);
    C2StreamTileLayoutInfo::input layout(0u, C2PictureSizeStruct(128, 96), 2, 2);
    ASSERT_NO_FATAL_FAILURE(configure({&size, &layout}));
    ASSERT_EQ(C2_OK, mComponent->start());
    // The driver reports the first image shorter than its table.
    auto cut = std::make_shared<bool>(true);
    Driver::get().alterAnswers(VIDIOC_DQBUF, [cut](void* record) {
        auto* b = static_cast<v4l2_buffer*>(record);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE || b->m.planes[0].bytesused < 4096)
            return;
        if (*cut) b->m.planes[0].bytesused = 1000;
        *cut = false;
    });
    MovingPictures pictures(kWidth, kHeight, MovingPictures::Texture::kSmooth, kNv12);
    ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(0, 0, pictures.block(0))));
    ASSERT_EQ(C2_OK, queueWork(*mComponent, makeWork(1, kFrameUs, pictures.block(1))));
    // The first image as one failed work, the second as four tiles.
    std::vector<FinishedWork> works = collect(5);
    ASSERT_EQ(5u, works.size());
    EXPECT_EQ(0u, works[0].frameIndex);
    EXPECT_EQ(C2_CORRUPTED, works[0].result);
    for (size_t i = 1; i < works.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1u, works[i].frameIndex);
        EXPECT_EQ(C2_OK, works[i].result);
        ASSERT_EQ(1u, works[i].units.size());
        std::vector<DecodedPicture> decoded =
                decodeStream(StreamCodec::kHevc, {}, works[i].units, Headers::kInBand);
        ASSERT_EQ(1u, decoded.size());
        EXPECT_EQ(128u, decoded[0].width);
        EXPECT_EQ(96u, decoded[0].height);
    }
    Driver::get().alterAnswers(VIDIOC_DQBUF, nullptr);
}

}  // namespace
}  // namespace kyn::test
