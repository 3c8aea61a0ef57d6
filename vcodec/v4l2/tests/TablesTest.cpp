// The profile, level, format and colour tables, both ways, as tables of cases.
#include <gtest/gtest.h>

#include <vcodec/v4l2/ColorAspectV4L2.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/ProfileLevelV4L2.h>

namespace vcodec::v4l2 {
namespace {

// A lookup with no entry returns this value. It differs from 0xFF, which the colour tables hold as
// a real result.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t H264 = V4L2_PIX_FMT_H264, H265 = V4L2_PIX_FMT_H265, MPG4 = V4L2_PIX_FMT_MPEG4,
                   H263 = V4L2_PIX_FMT_H263, VP90 = V4L2_PIX_FMT_VP9, VP80 = V4L2_PIX_FMT_VP8,
                   VP8F = V4L2_PIX_FMT_VP8_FRAME, AV10 = V4L2_PIX_FMT_AV1_KYN,
                   MPG2 = V4L2_PIX_FMT_MPEG2, HEIF = V4L2_PIX_FMT_HEIF, WVC1 = V4L2_PIX_FMT_WVC1;

// One row pairs a driver code with a Codec2 value for one fourcc. Rows of expected misses leave c2
// at 0, and no check reads it there.
struct Case {
    uint32_t fourcc, v4l2, c2;
};

TEST(ProfileLevelTest, ProfilesBothWays) {
    // Every row is checked in both directions, so a row belongs here only if its driver code is
    // the one the reverse lookup picks. The numbers do not run in parallel: H.265 codes 1 and 2
    // map to 0x6002 and 0x6001, crossed over.
    const Case cases[] = {
            {H264, 0, 0x5000}, {H264, 1, 0x5001}, {H264, 4, 0x5004},  {H264, 5, 0x5007},
            {H265, 0, 0x6000}, {H265, 1, 0x6002}, {H265, 2, 0x6001},  {MPG4, 0, 0x3009},
            {MPG4, 1, 0x3014}, {MPG4, 4, 0x3010}, {MPG2, 11, 0x1000}, {MPG2, 15, 0x1004},
            {VP90, 3, 0x7003}, {AV10, 2, 0x9002}, {H263, 10, 0x3008},
    };
    auto& pl = ProfileLevel::get();
    for (const auto& c : cases) {
        EXPECT_EQ(c.c2, pl.mapProfileToC2(c.fourcc, c.v4l2))
                << std::hex << c.fourcc << " " << c.v4l2;
        EXPECT_EQ(c.v4l2, pl.mapProfileToV4L2(c.fourcc, c.c2))
                << std::hex << c.fourcc << " " << c.c2;
    }
    // Duplicated Codec2 values go back to the smallest driver code.
    EXPECT_EQ(0u, pl.mapProfileToV4L2(H263, 0x3000));
    // 0x3001 goes back to 1, as 0x3000 goes back to 0, although the table above reaches other
    // H.263 values from codes as high as 10.
    EXPECT_EQ(1u, pl.mapProfileToV4L2(H263, 0x3001));
    // These rows cover a code past the H.264 entries, codecs without a profile table, and a fourcc
    // of 0. The lookup must report a miss for them and not fall back to another codec.
    const Case misses[] = {{H264, 6, 0}, {VP80, 0, 0}, {VP8F, 0, 0},
                           {WVC1, 0, 0}, {HEIF, 0, 0}, {0, 0, 0}};
    for (const auto& c : misses)
        EXPECT_EQ(kNone, pl.mapProfileToC2(c.fourcc, c.v4l2)) << std::hex << c.fourcc;
    // 0x6000 is a valid H.265 profile in the table above, but the reverse lookup searches within
    // the given fourcc and so misses.
    EXPECT_EQ(kNone, pl.mapProfileToV4L2(H264, 0x6000));
}

TEST(ProfileLevelTest, LevelsBothWaysWithTiers) {
    // H.265 keys can carry a tier flag above the level number. From level 5 on, 0x1000 selects the
    // 0x60xx value and 0x2000 the 0x61xx one, and a bare number gives the latter: 5 and 0x2005
    // both yield 0x6100, while 0x1005 yields 0x6005.
    const Case toC2[] = {
            {H264, 0, 0x5000},      {H264, 19, 0x5013},     {H265, 4, 0x6004},
            {H265, 5, 0x6100},      {H265, 12, 0x6107},     {H265, 0x1005, 0x6005},
            {H265, 0x100C, 0x600C}, {H265, 0x2005, 0x6100}, {MPG4, 7, 0x4008},
            {MPG4, 8, 0x4009},      {MPG2, 35, 0x1000},     {VP90, 33, 0x700D},
            {AV10, 40, 0x9003},     {AV10, 48, 0x9017},     {H263, 7, 0x3007},
    };
    auto& pl = ProfileLevel::get();
    for (const auto& c : toC2)
        EXPECT_EQ(c.c2, pl.mapLevelToC2(c.fourcc, c.v4l2)) << std::hex << c.v4l2;
    // The way back drops the tier, which is why this is a separate table: 0x6107 and 0x600C both
    // return the bare 12, without 0x1000 or 0x2000.
    const Case toV4L2[] = {
            {H265, 12, 0x6107}, {H265, 12, 0x600C}, {H265, 5, 0x6005}, {H265, 5, 0x6100},
            {H265, 4, 0x6004},  {H264, 19, 0x5013}, {MPG4, 7, 0x4008}, {AV10, 40, 0x9003},
    };
    for (const auto& c : toV4L2)
        EXPECT_EQ(c.v4l2, pl.mapLevelToV4L2(c.fourcc, c.c2)) << std::hex << c.c2;
    EXPECT_EQ(kNone, pl.mapLevelToV4L2(MPG4, 0x4007));  // LEVEL_MP4V_4A has no key
    // Level 4 has a single value, 0x6004, so adding the 0x2000 flag to it finds nothing.
    EXPECT_EQ(kNone, pl.mapLevelToC2(H265, 0x2004));
    EXPECT_EQ(kNone, pl.mapLevelToC2(VP80, 0));
}

TEST(ProfileLevelTest, ConstructFromDriverWords) {
    auto& pl = ProfileLevel::get();
    // The driver word is a bit mask of profile codes. 0x17 has bits 0, 1, 2 and 4 set, which gives
    // the values of codes 0, 1, 2 and 4 in ascending order.
    EXPECT_EQ((std::vector<uint32_t>{0x5000, 0x5001, 0x5002, 0x5004}),
              *pl.constructProfile(H264, 0x17));
    // Bit 31 has no H.264 profile behind it, so it is dropped and does not add a miss value to the
    // list.
    EXPECT_EQ((std::vector<uint32_t>{0x5000}), *pl.constructProfile(H264, 0x1 | 0x80000000));
    // A codec without a table gives an empty list behind a valid pointer, even with every bit set.
    EXPECT_TRUE(pl.constructProfile(VP80, 0xFFFFFFFF)->empty());

    // The second argument is the highest level, inclusive. With tier 0 the bare keys 0 to 12 are
    // walked, giving 13 values: 0x6000 to 0x6004, then 0x6100 to 0x6107.
    EXPECT_EQ((std::vector<uint32_t>{0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6100, 0x6101, 0x6102,
                                     0x6103, 0x6104, 0x6105, 0x6106, 0x6107}),
              *pl.constructLevel(H265, 12, 0));
    // With tier 2, levels 0 to 4 give one value and levels 5 to 12 give two: 5 + 8 * 2 = 21. The
    // slice below starts at level 4 and shows the two values of a level side by side, the 0x60xx
    // one first.
    auto tiered = pl.constructLevel(H265, 12, 2);
    ASSERT_EQ(21u, tiered->size());
    EXPECT_EQ((std::vector<uint32_t>{0x6004, 0x6005, 0x6100, 0x6006, 0x6101}),
              std::vector<uint32_t>(tiered->begin() + 4, tiered->begin() + 9));
    // A non-zero tier for a codec without tiers gives an empty list, not the untiered levels.
    EXPECT_TRUE(pl.constructLevel(H264, 19, 1)->empty());
    auto vp9 = pl.constructLevel(VP90, 33, 0);
    // Without two elements, size() - 2 below would wrap around and index out of bounds.
    ASSERT_GE(vp9->size(), 2u);
    EXPECT_EQ(0x700Cu, (*vp9)[vp9->size() - 2]);
    EXPECT_EQ(0x700Du, vp9->back());
    // The walk ends whatever the caller passes.
    EXPECT_EQ(20u, pl.constructLevel(H264, 0xFFFFFFFF, 0)->size());
    // The huge level and tier give the same 21 values as level 12 with tier 2, so both arguments
    // are capped by the table.
    EXPECT_EQ(21u, pl.constructLevel(H265, 0xFFFFFFFF, 0xFFFFFFFF)->size());
}

TEST(FormatTablesTest, MediaTypesAndPixelFormats) {
    const std::pair<const char*, uint32_t> media[] = {
            {"video/mp4v-es", MPG4},       {"video/3gpp", H263},
            {"video/avc", H264},           {"video/hevc", H265},
            {"video/x-vnd.on2.vp8", VP80}, {"video/x-vnd.on2.vp9", VP90},
            {"video/av01", AV10},          {"video/mpeg2", MPG2},
            {"video/x-ms-wmv", WVC1},      {"image/vnd.android.heic", HEIF},
    };
    for (const auto& [mime, fourcc] : media) {
        EXPECT_EQ(fourcc, queryIndexFromMine(mime)) << mime;
        EXPECT_EQ(mime, queryMineTypeByIndex(fourcc));
    }
    EXPECT_EQ(kNone, queryIndexFromMine("video/unknown"));
    EXPECT_EQ("", queryMineTypeByIndex(VP8F));

    // Keys are compared over their full 32 bits: 0x1000 is plain NV12 and 0x80001000 its AFBC
    // form, so losing the top bit would mix them up.
    const std::pair<uint32_t, uint32_t> pixels[] = {
            {0x1, V4L2_PIX_FMT_RGB32},
            {0x3, V4L2_PIX_FMT_RGB24},
            {0x5, V4L2_PIX_FMT_ARGB32},
            {0x11, V4L2_PIX_FMT_NV21},
            {0x23, V4L2_PIX_FMT_YUV420},
            {0x24, V4L2_PIX_FMT_MM21},
            {0x36, V4L2_PIX_FMT_P010S},
            {0x10F, V4L2_PIX_FMT_KN21CS},
            {0x1000, V4L2_PIX_FMT_NV12},
            {0x32315659, V4L2_PIX_FMT_YVU420},
            {0x7F000001, V4L2_PIX_FMT_KN21S},
            {0x7F00000B, V4L2_PIX_FMT_KN21CS10TJ},
            {0x80000001, V4L2_PIX_FMT_RGBA8888_AFBC},
            {0x80001000, V4L2_PIX_FMT_NV12_AFBC},
    };
    for (const auto& [hal, fourcc] : pixels) {
        EXPECT_EQ(fourcc, queryIndexFromFormat(hal)) << std::hex << hal;
        EXPECT_EQ(hal, queryFormatTypeByIndex(fourcc)) << std::hex << fourcc;
    }
    EXPECT_EQ(kNone, queryIndexFromFormat(0x2));  // RGBX_8888
    // A coded format is a valid fourcc but not a picture format, so it has no entry here.
    EXPECT_EQ(kNone, queryFormatTypeByIndex(V4L2_PIX_FMT_H264));
}

TEST(ColorAspectTest, CodePointsBothWays) {
    // Each row brings its own pair of functions, so one loop covers primaries, range, matrix and
    // transfer.
    struct ColorCase {
        uint32_t (*toC2)(uint32_t);
        uint32_t (*toV4L2)(uint32_t);
        uint32_t code, value;
        bool roundTrip;  // the code is the smallest one of its value
    };
    // Several codes can share a value. Primaries 6 and 7 both give 4, and 4 goes back to 6, so the
    // row for 7 is checked one way. Transfer 1, 14 and 15 likewise share 3, which goes back to 1.
    const ColorCase cases[] = {
            {mapPrimariesToC2, mapPrimariesToV4L2, 0, 0xFF, true},
            {mapPrimariesToC2, mapPrimariesToV4L2, 2, 0, true},
            {mapPrimariesToC2, mapPrimariesToV4L2, 6, 4, true},
            {mapPrimariesToC2, mapPrimariesToV4L2, 7, 4, false},
            {mapPrimariesToC2, mapPrimariesToV4L2, 9, 6, true},
            {mapRangeToC2, mapRangeToV4L2, 0, 2, true},
            {mapRangeToC2, mapRangeToV4L2, 1, 1, true},
            {mapMatrixToC2, mapMatrixToV4L2, 5, 3, true},
            {mapMatrixToC2, mapMatrixToV4L2, 6, 3, false},
            {mapMatrixToC2, mapMatrixToV4L2, 8, 0xFF, false},
            {mapMatrixToC2, mapMatrixToV4L2, 10, 6, true},
            {mapTransferToC2, mapTransferToV4L2, 1, 3, true},
            {mapTransferToC2, mapTransferToV4L2, 14, 3, false},
            {mapTransferToC2, mapTransferToV4L2, 15, 3, false},
            {mapTransferToC2, mapTransferToV4L2, 16, 6, true},
            {mapTransferToC2, mapTransferToV4L2, 18, 7, true},
            {mapTransferToC2, mapTransferToV4L2, 7, 0x40, true},
            {mapTransferToC2, mapTransferToV4L2, 2, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, c.toC2(c.code)) << c.code;
        if (c.roundTrip) {
            EXPECT_EQ(c.code, c.toV4L2(c.value)) << c.value;
        }
    }
    // The argument is a Codec2 value for the ToV4L2 functions and a driver code for the ToC2 ones.
    // Primaries 10 and transfer 19 lie just past the highest codes used above, 9 and 18.
    const std::pair<uint32_t (*)(uint32_t), uint32_t> misses[] = {
            {mapPrimariesToV4L2, 7}, {mapPrimariesToV4L2, 8}, {mapPrimariesToV4L2, 9},
            {mapRangeToV4L2, 0},     {mapRangeToV4L2, 0xFF},  {mapMatrixToC2, 11},
            {mapPrimariesToC2, 10},  {mapTransferToC2, 19},
    };
    for (const auto& [fn, arg] : misses) EXPECT_EQ(kNone, fn(arg)) << arg;
    // Matrix code 8 has an entry whose value is 0xFF, so it must not be reported as a miss.
    EXPECT_EQ(0xFFu, mapMatrixToC2(8));
}

}  // namespace
}  // namespace vcodec::v4l2
