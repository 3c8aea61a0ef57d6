// Blit jobs end to end: real conversions checked against libyuv's own functions, and the errors,
// records and injected failures around them.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv.h>

#include <CvtStream.h>
#include <PxAsyncBlitStream.h>
#include <PxBlitStream.h>
#include <android-base/unique_fd.h>
#include <kynblit/BlitRecord.h>
#include <sync/sync.h>

namespace {

using android::base::unique_fd;
using kyn::blit::BlitCall;
using kyn::blit::BlitJob;
using kyn::blit::BlitRecord;

// A picture buffer over memfd, as the platform's graphic blocks are on this host.
struct Buffer {
    // Owns the descriptor given to the stream; |data| is the test's own view of the same memory.
    // The destructor body unmaps first, then this member closes the file.
    unique_fd fd;
    uint8_t* data = nullptr;
    size_t size = 0;

    explicit Buffer(size_t bytes) : size(bytes) {
        // A memfd starts with length 0, so ftruncate must give it its size before the mapping is
        // touched. The new bytes read as zero.
        fd.reset(memfd_create("blit-test", MFD_CLOEXEC));
        EXPECT_EQ(0, ftruncate(fd.get(), static_cast<off_t>(size)));
        // MAP_SHARED is what lets the two sides meet: a pattern written through |data| is seen by
        // whoever uses the descriptor, and the job's output appears in |data|. With a private
        // mapping the test's writes would stay in its own copy.
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        EXPECT_NE(MAP_FAILED, map);
        data = static_cast<uint8_t*>(map);
    }
    ~Buffer() {
        if (data != nullptr) munmap(data, size);
    }
    // A copy would unmap the same address twice. Declaring this also suppresses the implicit move,
    // so buffers are passed by reference.
    Buffer(const Buffer&) = delete;
};

// A picture of one format laid out with padded pitches, planes one after the other.
struct Layout {
    PX_COLOR_ENUM color;
    int width, height;
    int yPitch, uvPitch;
    // Bytes of each plane in memory order, padding included. The offsets in plane() and the buffer
    // size from total() both derive from it, so a test that replaces it changes them too.
    std::vector<uint32_t> sizes;

    Layout(PX_COLOR_ENUM c, int w, int h) : color(c), width(w), height(h) {
        // Chroma dimensions round up, so an odd picture keeps its last column and row: a width of
        // 5 gives 3 chroma samples.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        switch (c) {
            case PX_COLOR_I420:
            case PX_COLOR_YV12:
                // Pitches are wider than the rows so that code confusing width with pitch shows up
                // as a difference. I420 at 64x48 gets pitches 80 and 40 and planes of 3840, 960
                // and 960 bytes, 5760 in total.
                yPitch = w + 16;
                uvPitch = cw + 8;
                sizes = {uint32_t(yPitch * h), uint32_t(uvPitch * ch), uint32_t(uvPitch * ch)};
                break;
            case PX_COLOR_NV12:
            case PX_COLOR_NV21:
                // An interleaved chroma row holds a U and a V byte for each pair of columns, so it
                // is as wide as a luma row and can share its pitch. At 64x48 the planes take 3840
                // and 1920 bytes.
                yPitch = uvPitch = w + 16;
                sizes = {uint32_t(yPitch * h), uint32_t(uvPitch * ch)};
                break;
            default: {
                // Colour codes not named in this switch also land here and count as one plane of 4
                // bytes per pixel. RGB888 at width 64 gets a pitch of 64 * 3 + 12 = 204.
                int bpp = c == PX_COLOR_RGB888 ? 3 : c == PX_COLOR_RGB565 ? 2 : 4;
                yPitch = w * bpp + 12;
                uvPitch = 0;
                sizes = {uint32_t(yPitch * h)};
            }
        }
    }
    size_t total() const {
        size_t t = 0;
        for (uint32_t s : sizes) t += s;
        return t;
    }
    // Start of plane |i|, found by adding up the planes before it. For I420 at 64x48, plane 2
    // starts at 3840 + 960 = 4800. The index follows storage order, so plane 1 is U in I420 but V
    // in YV12.
    uint8_t* plane(Buffer& b, int i) const {
        size_t offset = 0;
        for (int p = 0; p < i; ++p) offset += sizes[p];
        return b.data + offset;
    }
};

void FillPattern(Buffer& buffer, uint32_t seed) {
    for (size_t i = 0; i < buffer.size; ++i) {
        // The i * 7 term alone would repeat after 256 bytes; the i >> 5 term moves each later
        // stretch of 256 by 8 * 13 = 104, so shifted rows or planes don't match by accident. With
        // seed 3, byte 40 is 280 + 13 + 3 = 296, stored as 40. Padding is filled as well.
        buffer.data[i] = static_cast<uint8_t>((i * 7 + (i >> 5) * 13 + seed) & 0xFF);
    }
}

// The two answers are kept apart because a failing job reports twice: once from invalidate and
// once through its fence.
struct JobResult {
    int invalidate;
    int wait;
};

// Configures and runs one job the way the colour converter does, then waits for its fence.
JobResult RunJob(PxAsyncBlitStream& stream, const Layout& src, Buffer& srcBuffer, const Layout& dst,
                 Buffer& dstBuffer, int rotation, PX_PROFILE_ENUM profile = PX_PROFILE_BT601,
                 PxRect crop = {}, PxRect roi = {}) {
    uint32_t jobId = 0;
    int fence = -1;
    // EXPECT is used throughout because gtest's ASSERT macros return without a value and so cannot
    // be used in a function that returns a result.
    EXPECT_EQ(0, stream.createJob(jobId, fence));
    EXPECT_EQ(0, stream.setConfigBegin(jobId));
    // The layouts are const but the stream takes the size arrays through non-const pointers, hence
    // the copies.
    std::vector<uint32_t> srcSizes = src.sizes, dstSizes = dst.sizes;
    EXPECT_EQ(0, stream.setSrcBuffer(srcBuffer.fd.get(), srcSizes.data(),
                                     static_cast<uint32_t>(srcSizes.size()), -1));
    EXPECT_EQ(0, stream.setSrcConfig(src.width, src.height, src.yPitch, src.uvPitch, src.color,
                                     profile, PX_INTERLACE_NONE, PX_SECURE_NONE, false, 0));
    // The default crop and region are all zeros, which stand for the whole picture, so callers
    // that pass neither convert the full source into the full destination.
    EXPECT_EQ(0, stream.setSrcCrop(0, crop));
    EXPECT_EQ(0, stream.setDstBuffer(0, dstBuffer.fd.get(), dstSizes.data(),
                                     static_cast<uint32_t>(dstSizes.size()), -1));
    EXPECT_EQ(0,
              stream.setDstConfig(0, dst.width, dst.height, dst.yPitch, dst.uvPitch, dst.color,
                                  profile, PX_INTERLACE_NONE, &roi, PX_SECURE_NONE, false, 0, 0));
    if (rotation != 0) {
        EXPECT_EQ(0, stream.setRotate(0, rotation));
    }
    EXPECT_EQ(0, stream.setConfigEnd());
    timeval deadline{};
    gettimeofday(&deadline, nullptr);
    JobResult result{stream.invalidate(&deadline), 0};
    // Waits even when invalidate failed, since the fence is then signalled with an error. The
    // answer is 0 for a finished job and -1 for an error or after two seconds, so a stuck job
    // fails the test instead of hanging it.
    result.wait = sync_wait(fence, 2000);
    close(fence);
    return result;
}

// Largest difference between the rows of two pictures (padding excluded).
int MaxDiff(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int rowBytes, int rows) {
    int worst = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < rowBytes; ++x) {
            // Bytes are promoted to int before the subtraction, so 3 - 250 gives -247 and a
            // difference of 247 rather than a wrapped value.
            worst = std::max(worst, std::abs(a[y * aPitch + x] - b[y * bPitch + x]));
        }
    }
    return worst;
}

// The destination's planes against |expected| planes of the same format with tight pitches.
int MaxDiffToTight(const Layout& dst, Buffer& buffer, const std::vector<std::vector<uint8_t>>& e) {
    const int w = dst.width, h = dst.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (dst.color) {
        case PX_COLOR_I420:
        case PX_COLOR_YV12:
            return std::max({MaxDiff(dst.plane(buffer, 0), dst.yPitch, e[0].data(), w, w, h),
                             MaxDiff(dst.plane(buffer, 1), dst.uvPitch, e[1].data(), cw, cw, ch),
                             MaxDiff(dst.plane(buffer, 2), dst.uvPitch, e[2].data(), cw, cw, ch)});
        case PX_COLOR_NV12:
        case PX_COLOR_NV21:
            return std::max(
                    {MaxDiff(dst.plane(buffer, 0), dst.yPitch, e[0].data(), w, w, h),
                     MaxDiff(dst.plane(buffer, 1), dst.uvPitch, e[1].data(), 2 * cw, 2 * cw, ch)});
        default: {
            int bpp = dst.color == PX_COLOR_RGB888 ? 3 : dst.color == PX_COLOR_RGB565 ? 2 : 4;
            return MaxDiff(dst.plane(buffer, 0), dst.yPitch, e[0].data(), w * bpp, w * bpp, h);
        }
    }
}

// One row of the conversion table. |w| and |h| given to |reference| are the source's dimensions,
// while |expected| is already sized for the destination, so a quarter turn has to use |h| as its
// output width.
struct ConversionCase {
    const char* name;
    PX_COLOR_ENUM from, to;
    int rotation;
    PX_PROFILE_ENUM profile;
    // Fills |expected| (tight planes of the destination format) with libyuv from the source.
    std::function<void(const Layout& src, Buffer& in, int w, int h,
                       std::vector<std::vector<uint8_t>>& expected)>
            reference;
};

// The fixture adds no state; it exists to tie the test body to its parameter type.
class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// Allocates zeroed planes without padding, sized to agree with what MaxDiffToTight reads. NV12 at
// 64x48 gives 3072 and 2 * 32 * 24 = 1536 bytes.
std::vector<std::vector<uint8_t>> TightPlanes(PX_COLOR_ENUM color, int w, int h) {
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2, area = size_t(w) * h;
    switch (color) {
        case PX_COLOR_I420:
        case PX_COLOR_YV12:
            return {std::vector<uint8_t>(area), std::vector<uint8_t>(cw * ch),
                    std::vector<uint8_t>(cw * ch)};
        case PX_COLOR_NV12:
        case PX_COLOR_NV21: return {std::vector<uint8_t>(area), std::vector<uint8_t>(2 * cw * ch)};
        case PX_COLOR_RGB888: return {std::vector<uint8_t>(area * 3)};
        case PX_COLOR_RGB565: return {std::vector<uint8_t>(area * 2)};
        default: return {std::vector<uint8_t>(area * 4)};
    }
}

// Runs one table row through the stream and repeats the conversion with direct libyuv calls on the
// same source bytes. The match must be exact, so the job has to produce the same rounding as the
// reference.
TEST_P(ConversionTest, MatchesLibyuv) {
    const ConversionCase& c = GetParam();
    const int w = 64, h = 48;
    // A quarter turn exchanges the sides: the 64x48 source needs a 48x64 destination.
    const bool swap = c.rotation == 90 || c.rotation == 270;
    Layout src(c.from, w, h);
    Layout dst(c.to, swap ? h : w, swap ? w : h);
    Buffer in(src.total()), out(dst.total());
    FillPattern(in, 3);

    PxAsyncBlitStream stream;
    JobResult result = RunJob(stream, src, in, dst, out, c.rotation, c.profile);
    // Stops here when the job failed, as comparing an unwritten destination would only add noise.
    ASSERT_EQ(0, result.invalidate);
    ASSERT_EQ(0, result.wait);

    std::vector<std::vector<uint8_t>> expected = TightPlanes(c.to, dst.width, dst.height);
    // The reference reads |in| after the job has finished, so the comparison also relies on the
    // job leaving its source unchanged.
    c.reference(src, in, w, h, expected);
    EXPECT_EQ(0, MaxDiffToTight(dst, out, expected));
}

using Planes = std::vector<std::vector<uint8_t>>;

// The reference lambdas use w and h / 2 directly as chroma pitches, without rounding up. That
// holds because the test's 64x48 source has even sides; an odd size would need the (w + 1) / 2
// form used by TightPlanes.
const ConversionCase kConversions[] = {
        {"I420toNV12", PX_COLOR_I420, PX_COLOR_NV12, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             libyuv::I420ToNV12(s.plane(b, 0), s.yPitch, s.plane(b, 1), s.uvPitch, s.plane(b, 2),
                                s.uvPitch, e[0].data(), w, e[1].data(), w, w, h);
         }},
        {"NV12toI420Rotate90", PX_COLOR_NV12, PX_COLOR_I420, 90, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // The turned picture is h wide, so the output pitches are 48 for luma and 24 for
             // chroma, while the last two sizes still describe the source.
             libyuv::NV12ToI420Rotate(s.plane(b, 0), s.yPitch, s.plane(b, 1), s.uvPitch,
                                      e[0].data(), h, e[1].data(), h / 2, e[2].data(), h / 2, w, h,
                                      libyuv::kRotate90);
         }},
        {"NV21toYV12Rotate270", PX_COLOR_NV21, PX_COLOR_YV12, 270, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // NV21 carries V first; YV12 stores V before U: the same plane order comes out.
             libyuv::NV12ToI420Rotate(s.plane(b, 0), s.yPitch, s.plane(b, 1), s.uvPitch,
                                      e[0].data(), h, e[1].data(), h / 2, e[2].data(), h / 2, w, h,
                                      libyuv::kRotate270);
         }},
        {"YV12toNV21Rotate180", PX_COLOR_YV12, PX_COLOR_NV21, 180, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // Done in two steps through a temporary I420 picture: rotate first, then interleave.
             // A half turn keeps the dimensions, so the temporary is w by h too.
             Planes r = TightPlanes(PX_COLOR_I420, w, h);
             // Source planes 2 and 1 are passed in swapped order because YV12 stores V first and
             // I420Rotate expects U first. From here r[1] is U and r[2] is V, as I420ToNV21 needs.
             libyuv::I420Rotate(s.plane(b, 0), s.yPitch, s.plane(b, 2), s.uvPitch, s.plane(b, 1),
                                s.uvPitch, r[0].data(), w, r[1].data(), w / 2, r[2].data(), w / 2,
                                w, h, libyuv::kRotate180);
             libyuv::I420ToNV21(r[0].data(), w, r[1].data(), w / 2, r[2].data(), w / 2, e[0].data(),
                                w, e[1].data(), w, w, h);
         }},
        {"I420toRGBA", PX_COLOR_I420, PX_COLOR_RGBA8888, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // libyuv names 32-bit formats by the little-endian word, so its ABGR is the byte
             // order R, G, B, A of PX_COLOR_RGBA8888, and its ARGB is PX_COLOR_BGRA8888.
             libyuv::I420ToABGR(s.plane(b, 0), s.yPitch, s.plane(b, 1), s.uvPitch, s.plane(b, 2),
                                s.uvPitch, e[0].data(), w * 4, w, h);
         }},
        {"NV12toBGRA709", PX_COLOR_NV12, PX_COLOR_BGRA8888, 0, PX_PROFILE_BT709,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // The matrix variant is needed to choose BT.709 coefficients; plain NV12ToARGB
             // converts with BT.601 and would give other colours.
             libyuv::NV12ToARGBMatrix(s.plane(b, 0), s.yPitch, s.plane(b, 1), s.uvPitch,
                                      e[0].data(), w * 4, &libyuv::kYuvH709Constants, w, h);
         }},
        {"I420toRGB888", PX_COLOR_I420, PX_COLOR_RGB888, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // RAW is libyuv's name for bytes R, G, B. Its RGB24 is the reverse order and would
             // swap red and blue.
             libyuv::I420ToRAW(s.plane(b, 0), s.yPitch, s.plane(b, 1), s.uvPitch, s.plane(b, 2),
                               s.uvPitch, e[0].data(), w * 3, w, h);
         }},
        {"RGBAtoI420", PX_COLOR_RGBA8888, PX_COLOR_I420, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             libyuv::ABGRToI420(s.plane(b, 0), s.yPitch, e[0].data(), w, e[1].data(), w / 2,
                                e[2].data(), w / 2, w, h);
         }},
        {"BGRAtoNV12", PX_COLOR_BGRA8888, PX_COLOR_NV12, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             libyuv::ARGBToNV12(s.plane(b, 0), s.yPitch, e[0].data(), w, e[1].data(), w, w, h);
         }},
        {"BGRAtoI420FullRange", PX_COLOR_BGRA8888, PX_COLOR_I420, 0, PX_PROFILE_FULL_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // The J in J420 marks full-range BT.601, where luma spans 0 to 255. ARGBToI420 would
             // produce the limited range and not match this profile.
             libyuv::ARGBToJ420(s.plane(b, 0), s.yPitch, e[0].data(), w, e[1].data(), w / 2,
                                e[2].data(), w / 2, w, h);
         }},
        {"RGB888toBGRARotate90", PX_COLOR_RGB888, PX_COLOR_BGRA8888, 90, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             // The 3-byte pixels are widened to ARGB before the turn, which then works on whole
             // 4-byte pixels. The output pitch is h * 4 = 192 because the turned picture is 48
             // pixels wide.
             std::vector<uint8_t> argb(size_t(w) * h * 4);
             libyuv::RAWToARGB(s.plane(b, 0), s.yPitch, argb.data(), w * 4, w, h);
             libyuv::ARGBRotate(argb.data(), w * 4, e[0].data(), h * 4, w, h, libyuv::kRotate90);
         }},
        {"RGB565toRGBA", PX_COLOR_RGB565, PX_COLOR_RGBA8888, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             std::vector<uint8_t> argb(size_t(w) * h * 4);
             libyuv::RGB565ToARGB(s.plane(b, 0), s.yPitch, argb.data(), w * 4, w, h);
             // RGB565ToARGB leaves bytes B, G, R, A, so this second step exchanges red and blue to
             // reach the destination's R, G, B, A.
             libyuv::ARGBToABGR(argb.data(), w * 4, e[0].data(), w * 4, w, h);
         }},
        {"BGRAtoRGB565", PX_COLOR_BGRA8888, PX_COLOR_RGB565, 0, PX_PROFILE_BT601,
         [](const Layout& s, Buffer& b, int w, int h, Planes& e) {
             libyuv::ARGBToRGB565(s.plane(b, 0), s.yPitch, e[0].data(), w * 2, w, h);
         }},
};

// The case name becomes the last part of the test's name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// Halves the width and doubles the height in one job, so mixing up the two axes or the two
// rectangles changes the result.
TEST(BlitStreamTest, CropIsScaledIntoTheDestinationRegion) {
    Layout src(PX_COLOR_I420, 64, 48), dst(PX_COLOR_I420, 40, 40);
    Buffer in(src.total()), out(dst.total());
    FillPattern(in, 11);
    // A known fill makes writes outside the region visible.
    memset(out.data, 0x55, out.size);
    PxAsyncBlitStream stream;
    // Rectangle fields alternate whole and sub-pixel parts: the crop is 32x16 at (8, 4) and the
    // region is 16x32 at (0, 0).
    PxRect crop{8, 0, 4, 0, 32, 0, 16, 0};
    PxRect roi{0, 0, 0, 0, 16, 0, 32, 0};
    JobResult result = RunJob(stream, src, in, dst, out, 0, PX_PROFILE_BT601, crop, roi);
    ASSERT_EQ(0, result.invalidate);
    ASSERT_EQ(0, result.wait);

    Planes e = TightPlanes(PX_COLOR_I420, 16, 32);
    // The crop corner becomes plane offsets: 4 rows and 8 bytes in luma, halved to 2 rows and 4
    // bytes in each chroma plane. The box filter is named because another filter would give other
    // bytes.
    libyuv::I420Scale(src.plane(in, 0) + 4 * src.yPitch + 8, src.yPitch,
                      src.plane(in, 1) + 2 * src.uvPitch + 4, src.uvPitch,
                      src.plane(in, 2) + 2 * src.uvPitch + 4, src.uvPitch, 32, 16, e[0].data(), 16,
                      e[1].data(), 8, e[2].data(), 8, 16, 32, libyuv::kFilterBox);
    EXPECT_EQ(0, MaxDiff(dst.plane(out, 0), dst.yPitch, e[0].data(), 16, 16, 32));
    EXPECT_EQ(0, MaxDiff(dst.plane(out, 1), dst.uvPitch, e[1].data(), 8, 8, 16));
    // Byte 20 of the first row lies past the region's 16 columns but inside the 40-pixel picture,
    // so it must keep the fill.
    EXPECT_EQ(0x55, dst.plane(out, 0)[20]) << "outside the region nothing is written";
}

TEST(BlitStreamTest, JobsThatCannotRunFailAtInvalidateWithAnErrorFence) {
    struct Case {
        const char* name;
        PX_COLOR_ENUM from, to;
        // With 1, the I420 source file is 5759 bytes instead of the 5760 its plane sizes claim.
        size_t shrinkSource;  // bytes the source buffer lacks
        PxRect crop;
    } cases[] = {
            {"tiled source", PX_COLOR_NV12_BLK, PX_COLOR_I420, 0, {}},
            {"compressed destination", PX_COLOR_I420, PX_COLOR_NV12_AFBC, 0, {}},
            {"10-bit source", PX_COLOR_P010, PX_COLOR_I420, 0, {}},
            {"short buffer", PX_COLOR_I420, PX_COLOR_NV12, 1, {}},
            {"crop outside", PX_COLOR_I420, PX_COLOR_NV12, 0, {60, 0, 0, 0, 8, 0, 8, 0}},
            {"odd crop corner", PX_COLOR_I420, PX_COLOR_NV12, 0, {3, 0, 0, 0, 8, 0, 8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is shared by the whole process, so it is emptied for each case; otherwise the
        // count of one job below would include earlier cases.
        BlitRecord::clear();
        Layout src(c.from, 64, 48), dst(c.to, 64, 48);
        // Formats the blitter lacks get plain sizes so that only the colour code is wrong.
        if (src.sizes.size() == 1 && c.from != PX_COLOR_I420) src.sizes = {64 * 48, 64 * 24};
        if (dst.sizes.size() == 1) dst.sizes = {64 * 48 * 2};
        Buffer in(src.total() - c.shrinkSource), out(dst.total());
        PxAsyncBlitStream stream;
        JobResult result = RunJob(stream, src, in, dst, out, 0, PX_PROFILE_BT601, c.crop);
        EXPECT_EQ(-1, result.invalidate);
        EXPECT_EQ(-1, result.wait);
        EXPECT_EQ(EIO, errno);
        // A job refused at invalidate is still listed, with a failed state and a reason.
        std::vector<BlitJob> jobs = BlitRecord::jobs();
        ASSERT_EQ(1u, jobs.size());
        EXPECT_EQ(BlitJob::State::kFailed, jobs[0].state);
        EXPECT_FALSE(jobs[0].error.empty());
    }
}

TEST(BlitStreamTest, CallsOutOfOrderOrWithBadValuesAreRefused) {
    PxAsyncBlitStream stream;
    uint32_t sizes[2] = {100, 50};
    PxRect none{};
    timeval deadline{};
    // The descriptor value doesn't matter here: without setConfigBegin the call is refused
    // whatever its arguments are.
    EXPECT_EQ(-1, stream.setSrcBuffer(3, sizes, 2, -1)) << "no job being configured";
    EXPECT_EQ(-1, stream.setConfigEnd());
    EXPECT_EQ(-1, stream.invalidate(&deadline)) << "nothing configured";
    EXPECT_EQ(-1, stream.setConfigBegin(999999)) << "unknown job";

    uint32_t jobId = 0;
    int fence = -1;
    ASSERT_EQ(0, stream.createJob(jobId, fence));
    unique_fd fenceHolder(fence);
    ASSERT_EQ(0, stream.setConfigBegin(jobId));
    EXPECT_EQ(-1, stream.setConfigBegin(jobId)) << "already configuring";
    EXPECT_EQ(-1, stream.setSrcBuffer(-1, sizes, 2, -1));
    // The fence serves as a descriptor that is really open, leaving the null size array, and in
    // the next call the plane count of 4, as the reason for refusal.
    EXPECT_EQ(-1, stream.setSrcBuffer(fence, nullptr, 2, -1));
    EXPECT_EQ(-1, stream.setSrcBuffer(fence, sizes, 4, -1));
    EXPECT_EQ(-1, stream.setSrcConfig(0, 48, 64, 32, PX_COLOR_I420, PX_PROFILE_BT601,
                                      PX_INTERLACE_NONE, PX_SECURE_NONE, false, 0));
    EXPECT_EQ(-1, stream.setSrcCrop(1, none)) << "one port only";
    EXPECT_EQ(-1, stream.setRotate(0, 45));
    EXPECT_EQ(-1, stream.setDstConfig(0, 64, 48, 0, 32, PX_COLOR_I420, PX_PROFILE_BT601,
                                      PX_INTERLACE_NONE, &none, PX_SECURE_NONE, false, 0, 0));
    // The refused calls left the configuration open, so it can still be closed. Missing buffers
    // are reported by invalidate, not here.
    EXPECT_EQ(0, stream.setConfigEnd());
    EXPECT_EQ(-1, stream.invalidate(&deadline)) << "no buffers given";
    EXPECT_EQ(-1, sync_wait(fence, 1000));
}

TEST(BlitStreamTest, RecordsEveryCallAndAnswersInjectedFailures) {
    BlitRecord::clear();
    PxBlitStream blit;
    CvtStream cvt;
    Layout src(PX_COLOR_I420, 64, 48), dst(PX_COLOR_NV12, 64, 48);
    Buffer in(src.total()), out(dst.total());
    PxAsyncBlitStream stream;

    // Fails one call with -7, a value unlike the ordinary -1, so the answer can be traced to the
    // injection. The identical call after it must succeed.
    BlitRecord::failCall("setSrcConfig", -7, 1);
    uint32_t jobId = 0;
    int fence = -1;
    ASSERT_EQ(0, stream.createJob(jobId, fence));
    unique_fd fenceHolder(fence);
    ASSERT_EQ(0, stream.setConfigBegin(jobId));
    EXPECT_EQ(-7, stream.setSrcConfig(64, 48, src.yPitch, src.uvPitch, PX_COLOR_I420,
                                      PX_PROFILE_BT709, PX_INTERLACE_NONE, PX_SECURE, true, 0));
    EXPECT_EQ(0, stream.setSrcConfig(64, 48, src.yPitch, src.uvPitch, PX_COLOR_I420,
                                     PX_PROFILE_BT709, PX_INTERLACE_NONE, PX_SECURE, true, 0))
            << "the failure was for one call";
    PxRect crop{0, 0, 0, 0, 64, 0, 48, 0};
    EXPECT_EQ(0, stream.setSrcCrop(0, crop));
    // Without a count the failure repeats until the record is cleared, which the two calls below
    // confirm.
    BlitRecord::failCall("invalidate", -3);
    timeval deadline{12, 345};
    EXPECT_EQ(-3, stream.invalidate(&deadline));
    EXPECT_EQ(-3, stream.invalidate(&deadline)) << "until cleared";

    std::vector<BlitCall> calls = BlitRecord::calls();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const BlitCall& call : calls) seen.emplace_back(call.stream, call.name);
    // Calls answered by an injected failure are recorded like the others, so setSrcConfig and
    // invalidate each appear twice. The positions in this list are the indexes used below.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                      {"PxBlitStream", "construct"},
                      {"CvtStream", "construct"},
                      {"PxAsyncBlitStream", "construct"},
                      {"PxAsyncBlitStream", "createJob"},
                      {"PxAsyncBlitStream", "setConfigBegin"},
                      {"PxAsyncBlitStream", "setSrcConfig"},
                      {"PxAsyncBlitStream", "setSrcConfig"},
                      {"PxAsyncBlitStream", "setSrcCrop"},
                      {"PxAsyncBlitStream", "invalidate"},
                      {"PxAsyncBlitStream", "invalidate"}}),
              seen);
    EXPECT_EQ((std::vector<int64_t>{jobId, fence}), calls[3].args);
    // Enums and flags are recorded as plain numbers: after the profile come interlace 0, secure 1,
    // flush 1 and flags 0.
    EXPECT_EQ((std::vector<int64_t>{64, 48, src.yPitch, src.uvPitch, PX_COLOR_I420,
                                    PX_PROFILE_BT709, 0, 1, 1, 0}),
              calls[5].args);
    EXPECT_EQ(-7, calls[5].result);
    // The leading 0 is the port; the eight words of the crop follow.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0, 0, 64, 0, 48, 0}), calls[7].args);
    EXPECT_EQ((std::vector<int64_t>{12, 345}), calls[9].args);
    // Removes the unlimited invalidate failure, which would otherwise make jobs of later tests in
    // this process fail.
    BlitRecord::clear();
}

TEST(BlitStreamTest, FenceOfAJobNeverStartedFailsWhenTheStreamGoes) {
    // Declared outside the block because the descriptor belongs to the caller and must outlive the
    // stream.
    int fence = -1;
    {
        PxAsyncBlitStream stream;
        uint32_t jobId = 0;
        ASSERT_EQ(0, stream.createJob(jobId, fence));
        // A timeout of 0 only polls. ETIME shows the fence is still pending while the stream
        // exists, so the EIO seen after the block comes from the stream's destruction.
        EXPECT_EQ(-1, sync_wait(fence, 0));
        EXPECT_EQ(ETIME, errno);
    }
    EXPECT_EQ(-1, sync_wait(fence, 1000));
    EXPECT_EQ(EIO, errno);
    close(fence);
}

}  // namespace
