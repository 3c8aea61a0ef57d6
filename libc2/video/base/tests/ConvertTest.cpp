/*
 * Tests the path from a graphic buffer to a converted one. ColorConfigUtil derives a source config
 * from the buffer's infos and metadata and a destination config from a requested format; compat()
 * tells whether the two already match. C2KynConvert takes both through updateConfig(), then
 * convertFrame() fetches a destination block and drives the blitter. The tests read the recorded
 * blitter calls, script metadata and pools to fail, and look at the resulting pixels. Those
 * records and scripts are global, so they are reset around each test.
 */
#include <C2KynConvert.h>

#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>

#include <atomic>

#include <gtest/gtest.h>

#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <grmeta/grmeta.h>
#include <grmeta/grmeta_testing.h>
#include <kynblit/BlitRecord.h>

namespace android {
namespace {

using kyn::blit::BlitCall;
using kyn::blit::BlitRecord;
using configInfo = C2KynConvert::configInfo;

// Carries the same width and height as the standard picture size info but under a vendor index, so
// the source config has to look for it separately.
typedef C2StreamParam<C2Info, C2PictureSizeStruct, kParamIndexKynPictureSize>::output
        VendorPictureSizeInfo;

constexpr uint32_t kRgba = 0x1;
constexpr uint32_t kI420 = 0x32315669;  // 'iV12'
constexpr uint32_t kYv12 = 0x32315659;
constexpr uint32_t kYv12Private = 0x32315679;

// Wall-clock time in microseconds, to be compared with the deadline given to the blitter. The
// seconds are widened before the multiplication, which would overflow in 32 bits.
uint64_t NowUs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// A graphic pool whose answers a test scripts; C2_OK hands out a real block.
class ScriptedGraphicPool : public C2BlockPool {
public:
    explicit ScriptedGraphicPool(c2_status_t status) : mStatus(status) {}
    local_id_t getLocalId() const override { return BASIC_GRAPHIC; }
    C2Allocator::id_t getAllocatorId() const override { return 17; }
    c2_status_t fetchGraphicBlock(uint32_t, uint32_t, uint32_t, C2MemoryUsage,
                                  std::shared_ptr<C2GraphicBlock>*) override {
        // Counts each attempt, which lets a test see how often a converter retries before it gives
        // up.
        ++mCalls;
        return mStatus;
    }
    std::atomic<int> mCalls{0};

private:
    const c2_status_t mStatus;
};

class ConvertTest : public ::testing::Test {
protected:
    // Pools, blitter record and metadata scripts live outside the fixture. They are reset before
    // and after, so neither an earlier suite nor a failed test here can leave its script behind.
    void SetUp() override {
        ResetCodec2BlockPoolsForTesting();
        BlitRecord::clear();
        kyn::grmeta::Reset();
    }
    void TearDown() override {
        ResetCodec2BlockPoolsForTesting();
        BlitRecord::clear();
        kyn::grmeta::Reset();
    }

    // A graphic buffer over a new block, with the given infos attached.
    static std::shared_ptr<C2Buffer> Picture(uint32_t w, uint32_t h, uint32_t format,
                                             std::vector<std::shared_ptr<C2Info>> infos = {}) {
        std::shared_ptr<C2GraphicBlock> block;
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns one. The null check below does the early return instead, and callers may
        // get null.
        EXPECT_EQ(CreateBasicGraphicBlockPool()->fetchGraphicBlock(w, h, format, C2MemoryUsage(5),
                                                                   &block),
                  C2_OK);
        if (!block) return nullptr;
        auto buffer = C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h).at(0, 0), C2Fence()));
        for (auto& info : infos) buffer->setInfo(info);
        return buffer;
    }

    // The handle still belongs to the buffer's block, so the buffer must be kept alive for as long
    // as the handle is used.
    static const native_handle_t* HandleOf(const std::shared_ptr<C2Buffer>& buffer) {
        return buffer->data().graphicBlocks().front().handle();
    }

    // Maps the whole buffer behind a graphic buffer.
    static std::vector<uint8_t> Bytes(const std::shared_ptr<C2Buffer>& buffer) {
        // The size comes from the allocation's metadata, not from width and height, so the copy
        // includes padding and may be longer than the picture. It is taken before the unmapping
        // and stays valid afterwards.
        const native_handle_t* handle = HandleOf(buffer);
        int32_t fd = -1;
        uint32_t size = 0;
        EXPECT_EQ(grmeta_query(handle, GRMETA_GET_ION_FD, &fd), 0);
        EXPECT_EQ(grmeta_query(handle, GRMETA_GET_ALLOC_SIZE, &size), 0);
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        EXPECT_NE(map, MAP_FAILED);
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(map), static_cast<uint8_t*>(map) + size);
        munmap(map, size);
        return bytes;
    }

    // Repeats the pixel's bytes over the whole allocation, padding included, so the row pitch does
    // not matter as long as it is a multiple of the pixel size. The pixel must not be empty,
    // because its size is the divisor.
    static void Fill(const std::shared_ptr<C2Buffer>& buffer, const std::vector<uint8_t>& pixel) {
        const native_handle_t* handle = HandleOf(buffer);
        int32_t fd = -1;
        uint32_t size = 0;
        ASSERT_EQ(grmeta_query(handle, GRMETA_GET_ION_FD, &fd), 0);
        ASSERT_EQ(grmeta_query(handle, GRMETA_GET_ALLOC_SIZE, &size), 0);
        // The mapping has to be shared: writes to a private one would stay in this process's copy
        // and the blitter would not see them.
        auto* map = static_cast<uint8_t*>(
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ASSERT_NE(map, MAP_FAILED);
        for (uint32_t i = 0; i < size; ++i) map[i] = pixel[i % pixel.size()];
        munmap(map, size);
    }

    // Scripts the status record that the metadata query will return for this handle: two
    // alignments packed in one word and a flag for compressed content.
    static void SetStatusRecord(const native_handle_t* handle, uint32_t wa, uint32_t ha,
                                bool compressed) {
        uint8_t record[GRMETA_SF_INFO_SIZE] = {};
        // The width alignment starts at bit 25 and the height alignment at bit 13, so 16 and 16
        // give 0x20000000 | 0x20000 = 0x20020000. A width alignment above 127 would lose its top
        // bits.
        const uint32_t word = (wa << 25) | (ha << 13);
        memcpy(record + GRMETA_SF_INFO_ALIGN_WORD, &word, sizeof(word));
        if (compressed) record[GRMETA_SF_INFO_FLAGS_BYTE] |= GRMETA_SF_INFO_COMPRESSED_BIT;
        kyn::grmeta::SetRecord(handle, GRMETA_GET_IOCTL_ION_SF_INFO, record, sizeof(record));
    }

    // Builds the conversion request. Tests turn it into a destination config, and one also
    // attaches it to a source picture to see its rotation used there.
    static std::shared_ptr<C2KynColorConvertConfigInfo> Destination(uint32_t w, uint32_t h,
                                                                    uint32_t format,
                                                                    int32_t rotation = 0) {
        auto info = std::make_shared<C2KynColorConvertConfigInfo>();
        info->frameSize.width = w;
        info->frameSize.height = h;
        info->pixelFormat = format;
        info->rotation.value = rotation;
        return info;
    }

    static std::vector<BlitCall> CallsNamed(const std::string& name) {
        std::vector<BlitCall> out;
        for (const BlitCall& call : BlitRecord::calls()) {
            // Calls of the same name on another stream are left out, so the counts in the tests
            // refer to the asynchronous stream. The order of the calls is kept, and the result is
            // a copy that a later clear() does not touch.
            if (call.stream == "PxAsyncBlitStream" && call.name == name) out.push_back(call);
        }
        return out;
    }

    ColorConfigUtil mUtil;
};

TEST_F(ConvertTest, SourceConfigFromInfosAndMetadata) {
    using Info = std::shared_ptr<C2Info>;
    // A row gives the block's format, the attached infos and the scripted alignment and
    // compression. Of the wanted config the loop compares format, size and crop size.
    struct Case {
        const char* name;
        uint32_t blockFormat;
        std::vector<Info> infos;
        uint32_t wa, ha;
        bool compressed;
        configInfo want;
    };
    // The crop starts at 5, 5 on purpose: the check on cropLeft below expects 0, so the offset is
    // not carried into the config.
    auto crop = [](uint32_t w, uint32_t h) {
        return std::make_shared<C2StreamCropRectInfo::input>(0u, C2RectStruct(w, h, 5, 5));
    };
    auto size = [](uint32_t w, uint32_t h) {
        return std::make_shared<C2StreamPictureSizeInfo::input>(0u, w, h);
    };
    auto format = [](uint32_t f) {
        return std::make_shared<C2StreamPixelFormatInfo::input>(0u, f);
    };
    configInfo base;
    auto with = [&](uint32_t f, uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
        configInfo c = base;
        c.format = f;
        c.width = w;
        c.height = h;
        c.cropWidth = cw;
        c.cropHeight = ch;
        return c;
    };
    // With no size info the 64x32 of the block is used, and with no format info YV12, whatever the
    // block's own format. In the second row a crop of 100x100 is cut to the 40x20 picture. Format
    // 0x23 is replaced by what the metadata says, 0x1000 here, or 0x80001000 if the record marks
    // the content as compressed.
    const Case cases[] = {
            {"metadata only: stride as width, YV12",
             kRgba,
             {},
             0,
             0,
             false,
             with(kYv12, 64, 32, 0, 0)},
            {"size info wins, crop clamped to it",
             kRgba,
             {size(40, 20), crop(100, 100)},
             0,
             0,
             false,
             with(kYv12, 40, 20, 40, 20)},
            {"vendor picture size",
             kRgba,
             {std::make_shared<VendorPictureSizeInfo>(0u, 48, 24), crop(16, 8)},
             0,
             0,
             false,
             with(kYv12, 48, 24, 16, 8)},
            {"yV12 rounded to its alignment",
             kYv12Private,
             {size(50, 40), format(kYv12Private)},
             16,
             16,
             false,
             with(kYv12Private, 64, 64, 0, 0)},
            {"flexible format takes the metadata's",
             0x23,
             {format(0x23)},
             0,
             0,
             false,
             with(0x1000, 64, 32, 0, 0)},
            {"compressed flexible format",
             0x23,
             {format(0x23)},
             0,
             0,
             true,
             with(0x80001000, 64, 32, 0, 0)},
            {"other format as given",
             kRgba,
             {format(kRgba)},
             0,
             0,
             false,
             with(kRgba, 64, 32, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the row before. Rows with no alignment and no compression set none,
        // and so run on the metadata's defaults.
        kyn::grmeta::Reset();
        auto buffer = Picture(64, 32, c.blockFormat, c.infos);
        ASSERT_NE(buffer, nullptr);
        if (c.wa || c.ha || c.compressed)
            SetStatusRecord(HandleOf(buffer), c.wa, c.ha, c.compressed);
        auto got = mUtil.createFrom(buffer, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->format, c.want.format);
        EXPECT_EQ(got->width, c.want.width);
        EXPECT_EQ(got->height, c.want.height);
        EXPECT_EQ(got->cropWidth, c.want.cropWidth);
        EXPECT_EQ(got->cropHeight, c.want.cropHeight);
        EXPECT_EQ(got->cropLeft, 0u);
        // None of these pictures has colour aspects attached, so this is the value used in their
        // absence.
        EXPECT_EQ(got->primaries, 3u);
    }
}

TEST_F(ConvertTest, SourceConfigColourRotationAndLastConfig) {
    auto aspects = std::make_shared<C2StreamColorAspectsInfo::input>(
            0u, C2ColorAspectsStruct(C2Color::RANGE_FULL, C2Color::PRIMARIES_BT709,
                                     C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED));
    auto rotation = std::make_shared<C2StreamRotationInfo::output>(0u, 90);
    auto cc = Destination(64, 32, kI420, 270);
    // The picture carries two rotations, 90 in the rotation info and 270 in the conversion
    // request, so the result shows which of them wins.
    auto buffer = Picture(64, 32, kRgba, {aspects, rotation, cc});
    auto got = mUtil.createFrom(buffer, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->range, 1u);
    EXPECT_EQ(got->primaries, 1u);
    EXPECT_EQ(got->rotation, 90);  // the rotation info before the colour-convert config

    // With the rotation info gone, the one in the conversion request is used.
    auto onlyCc = Picture(64, 32, kRgba, {Destination(64, 32, kI420, 270)});
    EXPECT_EQ(mUtil.createFrom(onlyCc, nullptr)->rotation, 270);

    // With a last config its size and format hold, and the crop is clamped to that size.
    auto last = std::make_shared<configInfo>();
    last->width = 20;
    last->height = 10;
    last->format = kRgba;
    auto cropped =
            Picture(64, 32, kRgba,
                    {std::make_shared<C2StreamCropRectInfo::output>(0u, C2RectStruct(64, 32))});
    auto fromLast = mUtil.createFrom(cropped, last);
    ASSERT_NE(fromLast, nullptr);
    EXPECT_EQ(fromLast->width, 20u);
    EXPECT_EQ(fromLast->format, kRgba);
    EXPECT_EQ(fromLast->cropWidth, 20u);
    EXPECT_EQ(fromLast->cropHeight, 10u);

    EXPECT_EQ(mUtil.createFrom(nullptr, nullptr), nullptr);
    // A null buffer and a width that cannot be read both give a null config, so callers have to
    // check the result before using it.
    kyn::grmeta::FailQuery(HandleOf(buffer), GRMETA_GET_WIDTH);
    EXPECT_EQ(mUtil.createFrom(buffer, nullptr), nullptr);
}

// Two configs are compatible when format and size agree and no rotation is asked for. With
// checkSize off a differing size is accepted, as in the row with 64 and 32, but the row's format
// still matches.
TEST_F(ConvertTest, CompatTable) {
    struct Case {
        uint32_t srcW, dstW, srcFormat, dstFormat;
        int32_t rotation;
        bool checkSize;
        bool compat;
    };
    const Case cases[] = {
            {64, 64, kRgba, kRgba, 0, true, true},  {64, 64, kRgba, kRgba, 90, true, false},
            {64, 32, kRgba, kRgba, 0, true, false}, {64, 32, kRgba, kRgba, 0, false, true},
            {64, 64, kRgba, kI420, 0, true, false},
    };
    for (const Case& c : cases) {
        auto src = std::make_shared<configInfo>();
        auto dst = std::make_shared<configInfo>();
        // Pictures are square here, so one number per side covers width and height.
        src->width = src->height = c.srcW;
        dst->width = dst->height = c.dstW;
        src->format = c.srcFormat;
        dst->format = c.dstFormat;
        dst->rotation = c.rotation;
        EXPECT_EQ(ColorConfigUtil::compat(src, dst, c.checkSize), c.compat);
    }
}

// One whole conversion on the blit stand-in: a red RGBA picture becomes an I420 picture whose
// pixels are checked, with the calls the blitter received.
TEST_F(ConvertTest, ConvertsARedPictureToI420) {
    auto srcBuffer =
            Picture(64, 32, kRgba, {std::make_shared<C2StreamPixelFormatInfo::input>(0u, kRgba)});
    ASSERT_NE(srcBuffer, nullptr);
    Fill(srcBuffer, {255, 0, 0, 255});
    auto src = mUtil.createFrom(srcBuffer, nullptr);
    auto dst = mUtil.createFrom(Destination(64, 32, kI420));
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    ASSERT_FALSE(ColorConfigUtil::compat(src, dst, true));

    // The order matters: the timestamp and both configs are set before convertFrame(), which takes
    // nothing but the picture and the place for the result.
    auto convert = std::make_shared<C2KynConvert>();
    convert->setCurrTimestamp(1000000);
    ASSERT_EQ(convert->updateConfig(*src, *dst), C2_OK);
    std::shared_ptr<C2Buffer> out;
    ASSERT_EQ(convert->convertFrame(srcBuffer, out), C2_OK);
    ASSERT_NE(out, nullptr);

    std::vector<uint8_t> bytes = Bytes(out);
    // A 64x32 I420 picture needs 2048 bytes of luma and 1024 of chroma, 3072 in all. The
    // allocation may be larger because of padding.
    ASSERT_GE(bytes.size(), 64u * 32u * 3 / 2);
    // Pure red in limited-range BT.601 is about Y 81, U 90 and V 240. The margin of 3 leaves room
    // for rounding in the conversion.
    auto near = [](int v, int want) { return v >= want - 3 && v <= want + 3; };
    for (size_t i = 0; i < 64 * 32; ++i)
        ASSERT_TRUE(near(bytes[i], 81)) << "Y " << i << " " << int(bytes[i]);
    // The chroma planes follow the luma plane directly: U starts at byte 2048 and V at 2048 + 512
    // = 2560, each with 32x16 samples.
    for (size_t i = 0; i < 32 * 16; ++i) {
        ASSERT_TRUE(near(bytes[64 * 32 + i], 90)) << "U " << int(bytes[64 * 32 + i]);
        ASSERT_TRUE(near(bytes[64 * 32 + 32 * 16 + i], 240)) << "V";
    }

    auto srcConfig = CallsNamed("setSrcConfig");
    ASSERT_EQ(srcConfig.size(), 1u);
    // The third value is the pitch in bytes, 64 pixels of 4 bytes. Only the leading arguments are
    // compared.
    const std::vector<int64_t> wantSrc = {64, 32, 256, 0, 0x202022, 0};
    EXPECT_EQ(std::vector<int64_t>(srcConfig[0].args.begin(), srcConfig[0].args.begin() + 6),
              wantSrc);
    auto dstConfig = CallsNamed("setDstConfig");
    ASSERT_EQ(dstConfig.size(), 1u);
    const std::vector<int64_t> wantDst = {0, 64, 32, 64, 32, 0x6C0848, 0};
    EXPECT_EQ(std::vector<int64_t>(dstConfig[0].args.begin(), dstConfig[0].args.begin() + 7),
              wantDst);
    // A rotation of 0 is expressed by leaving the call out, not by a call with 0.
    EXPECT_TRUE(CallsNamed("setRotate").empty());
    EXPECT_EQ(out->data().graphicBlocks().front().width(), 64u);
}

TEST_F(ConvertTest, RotationProfileAndDeadline) {
    auto srcBuffer =
            Picture(64, 32, kRgba, {std::make_shared<C2StreamPixelFormatInfo::input>(0u, kRgba)});
    auto src = mUtil.createFrom(srcBuffer, nullptr);
    // Overrides what the picture itself says, to see primaries and range arrive at the blitter as
    // one colour standard number, checked at the end of each step.
    src->primaries = 6;
    src->range = 1;
    // The destination is 32x64, the source's sides swapped, as a turn by 90 degrees requires.
    auto dst = mUtil.createFrom(Destination(32, 64, kI420, 90));
    auto convert = std::make_shared<C2KynConvert>();
    ASSERT_EQ(convert->updateConfig(*src, *dst), C2_OK);

    // First picture, a regular gap, a gap too small, and a timestamp going back.
    struct Step {
        uint64_t timestamp;
        uint64_t delta;
    };
    // The deadline lies one frame gap ahead, measured from the previous timestamp. 1016683 -
    // 1000000 = 16683 is used as it is, while 1017682 - 1016683 = 999 is too small and falls back
    // to 33333. So do the first picture, which has no predecessor, and 900000, which lies before
    // the previous one. All steps share one converter because it remembers that timestamp.
    const Step steps[] = {{1000000, 33333}, {1016683, 16683}, {1017682, 33333}, {900000, 33333}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.timestamp);
        BlitRecord::clear();
        convert->setCurrTimestamp(s.timestamp);
        std::shared_ptr<C2Buffer> out;
        // The clock is read on both sides of the conversion. The converter reads it somewhere in
        // between, so the deadline must fall between the two readings plus the gap, without a
        // guessed tolerance.
        const uint64_t before = NowUs();
        ASSERT_EQ(convert->convertFrame(srcBuffer, out), C2_OK);
        const uint64_t after = NowUs();
        auto invalidate = CallsNamed("invalidate");
        ASSERT_EQ(invalidate.size(), 1u);
        const uint64_t deadline = uint64_t(invalidate[0].args[0]) * 1000000 + invalidate[0].args[1];
        EXPECT_GE(deadline, before + s.delta);
        EXPECT_LE(deadline, after + s.delta);
        // The deadline is passed as seconds and microseconds, so a sum that reaches a full second
        // has to be carried over into the seconds.
        EXPECT_LT(invalidate[0].args[1], 1000000);
        auto rotate = CallsNamed("setRotate");
        ASSERT_EQ(rotate.size(), 1u);
        EXPECT_EQ(rotate[0].args, (std::vector<int64_t>{0, 90}));
        auto srcConfig = CallsNamed("setSrcConfig");
        ASSERT_EQ(srcConfig.size(), 1u);
        EXPECT_EQ(srcConfig[0].args[5], 5);  // BT.2020 full range
    }
}

TEST_F(ConvertTest, EveryFailureIsCorrupted) {
    auto srcBuffer =
            Picture(64, 32, kRgba, {std::make_shared<C2StreamPixelFormatInfo::input>(0u, kRgba)});
    auto src = mUtil.createFrom(srcBuffer, nullptr);
    // The rotation of 180 is needed for the list below: without a rotation setRotate is not
    // called, and its failure would not be met.
    auto dst = mUtil.createFrom(Destination(64, 32, kI420, 180));
    const char* calls[] = {"createJob",    "setConfigBegin", "setSrcBuffer", "setSrcConfig",
                           "setSrcCrop",   "setDstBuffer",   "setDstConfig", "setRotate",
                           "setConfigEnd", "invalidate"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        BlitRecord::clear();
        // Makes the named call return -1 one time, so each pass breaks the conversion at a
        // different step. The output must stay null whichever step it is.
        BlitRecord::failCall(call, -1, 1);
        auto failing = std::make_shared<C2KynConvert>();
        ASSERT_EQ(failing->updateConfig(*src, *dst), C2_OK);
        std::shared_ptr<C2Buffer> out;
        EXPECT_EQ(failing->convertFrame(srcBuffer, out), C2_CORRUPTED);
        EXPECT_EQ(out, nullptr);
    }
    // A failure inside a job's configuration does not block the next job.
    auto convert = std::make_shared<C2KynConvert>();
    ASSERT_EQ(convert->updateConfig(*src, *dst), C2_OK);
    // This call lies between setConfigBegin and setConfigEnd. The same converter is used for both
    // frames, so a configuration left open by the first would show up in the second.
    BlitRecord::failCall("setDstConfig", -1, 1);
    std::shared_ptr<C2Buffer> first, second;
    EXPECT_EQ(convert->convertFrame(srcBuffer, first), C2_CORRUPTED);
    EXPECT_EQ(convert->convertFrame(srcBuffer, second), C2_OK);

    // The buffer's descriptor or id cannot be read.
    for (int attribute : {GRMETA_GET_ION_FD, GRMETA_GET_ID}) {
        SCOPED_TRACE(attribute);
        BlitRecord::clear();
        // Clears the failure set in the previous pass, so that one attribute fails at a time. Both
        // are read before the source buffer is handed over, which is why no setSrcBuffer call may
        // be recorded.
        kyn::grmeta::Reset();
        kyn::grmeta::FailQuery(HandleOf(srcBuffer), attribute);
        std::shared_ptr<C2Buffer> out;
        EXPECT_EQ(convert->convertFrame(srcBuffer, out), C2_CORRUPTED);
        EXPECT_TRUE(CallsNamed("setSrcBuffer").empty());
    }
    // The last scripted failure would otherwise still be in force and make the size checks below
    // fail for the wrong reason.
    kyn::grmeta::Reset();
    // Infos claiming a larger picture than the buffer holds never reach the blitter.
    auto big = std::make_shared<configInfo>(*src);
    big->width = 640;
    big->height = 480;
    ASSERT_EQ(convert->updateConfig(*big, *dst), C2_OK);
    std::shared_ptr<C2Buffer> out;
    EXPECT_EQ(convert->convertFrame(srcBuffer, out), C2_CORRUPTED);
    std::shared_ptr<C2Buffer> again;
    // Going back to the true size on the same converter shows that the refusal left nothing behind
    // that would stop later frames.
    ASSERT_EQ(convert->updateConfig(*src, *dst), C2_OK);
    EXPECT_EQ(convert->convertFrame(srcBuffer, again), C2_OK);
}

TEST_F(ConvertTest, DestinationBlockFetchGivesUp) {
    struct Case {
        c2_status_t status;
        int calls;
    };
    // C2_BLOCKING means the pool may have a block later, so the fetch is repeated, up to 40 calls
    // in total. C2_NO_MEMORY is final and ends it after the first. Either way the caller of
    // convertFrame() sees C2_CORRUPTED, not the pool's status.
    const Case cases[] = {{C2_BLOCKING, 40}, {C2_NO_MEMORY, 1}};
    auto srcBuffer =
            Picture(64, 32, kRgba, {std::make_shared<C2StreamPixelFormatInfo::input>(0u, kRgba)});
    auto src = mUtil.createFrom(srcBuffer, nullptr);
    auto dst = mUtil.createFrom(Destination(64, 32, kI420));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto pool = std::make_shared<ScriptedGraphicPool>(c.status);
        // Takes the place of the platform's basic graphic pool, and must be set before the
        // conversion fetches its destination block.
        SetCodec2BlockPoolForTesting(C2BlockPool::BASIC_GRAPHIC, pool);
        auto convert = std::make_shared<C2KynConvert>();
        ASSERT_EQ(convert->updateConfig(*src, *dst), C2_OK);
        std::shared_ptr<C2Buffer> out;
        EXPECT_EQ(convert->convertFrame(srcBuffer, out), C2_CORRUPTED);
        EXPECT_EQ(pool->mCalls.load(), c.calls);
        // The destination block is fetched before a blitter job is created, so giving up leaves no
        // job to clean up.
        EXPECT_TRUE(CallsNamed("createJob").empty());
    }
}

}  // namespace
}  // namespace android
