/*
 * Checks how pixel formats are turned into blitter colour codes and memory layouts. One test calls
 * the layout functions directly with picture sizes, the others go through the table: from a format
 * key to a colour code and name, then from the colour code to a layout function. As the second
 * look-up sees nothing but the colour code, rows sharing a code must share a layout.
 */
#include <C2KynConvertMap.h>

#include <gtest/gtest.h>

namespace android {
namespace {

// One call of a layout function. The wanted layout lists three plane sizes in bytes, the luma and
// chroma pitch, and the number of planes.
struct LayoutCase {
    const char* name;
    C2KynBufferMapFn fn;
    uint32_t w, h;
    C2KynPlaneLayout want;
};

TEST(ConvertMapTest, LayoutFunctions) {
    // For the odd YV12 width, 1000 is rounded up to 1008, giving 10080 bytes for 10 lines. Half of
    // 1008 is 504, rounded up to 512, so each chroma plane takes 5 lines of 512, or 2560 bytes.
    // Sizes of unused planes must be 0.
    const LayoutCase cases[] = {
            {"YV12 1080p", bufferMap_YV12, 1920, 1080, {{2073600, 518400, 518400}, 1920, 960, 3}},
            {"YV12 odd width", bufferMap_YV12, 1000, 10, {{10080, 2560, 2560}, 1008, 512, 3}},
            {"I420", bufferMap_I420, 64, 32, {{2048, 512, 512}, 64, 32, 3}},
            {"NV12 unaligned", bufferMap_NV12, 100, 10, {{1120, 560, 0}, 112, 112, 2}},
            {"NV12 AFBC", bufferMap_NV12_AFBC, 1920, 1080, {{3264000, 0, 0}, 2880, 2880, 1}},
            {"RGBA8888", bufferMap_RGBA8888, 10, 3, {{120, 0, 0}, 40, 0, 1}},
            {"RGB888", bufferMap_RGBA888, 10, 3, {{90, 0, 0}, 30, 0, 1}},
            {"RGB565", bufferMap_RGB565, 10, 3, {{60, 0, 0}, 20, 0, 1}},
            {"BLK FCM pitch from height",
             bufferMap_BLK_FCM,
             64,
             32,
             {{2048, 1024, 0}, 2048, 512, 2}},
            {"BLKP pitch from width", bufferMap_420_BLKP, 64, 32, {{2048, 1024, 0}, 2048, 1024, 2}},
            {"BLKP 10 bit",
             bufferMap_420_BLKP_10,
             1920,
             1088,
             {{2611200, 1305600, 0}, 76800, 38400, 2}},
            {"P010", bufferMap_YCBCR_P010, 100, 10, {{2560, 1280, 0}, 256, 256, 2}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        C2KynPlaneLayout got = c.fn(c.w, c.h);
        EXPECT_EQ(got.planeSizes[0], c.want.planeSizes[0]);
        EXPECT_EQ(got.planeSizes[1], c.want.planeSizes[1]);
        EXPECT_EQ(got.planeSizes[2], c.want.planeSizes[2]);
        EXPECT_EQ(got.yPitch, c.want.yPitch);
        EXPECT_EQ(got.uvPitch, c.want.uvPitch);
        EXPECT_EQ(got.planeCount, c.want.planeCount);
    }
}

TEST(ConvertMapTest, LookUpByKeyAndUnknownFormat) {
    C2KynConvertMap map;
    ASSERT_EQ(map.rows().size(), 43u);
    EXPECT_EQ(map.colorCodeOf(0x32315659), 0x6C0868u);
    // 'YV12' is both row 0 and row 26: the first wins.
    EXPECT_STREQ(map.nameOf(0x32315659), "HAL_PIXEL_FORMAT_YV12");
    EXPECT_EQ(map.colorCodeOf(0x80001000), 0x202C0C4Cu);
    EXPECT_STREQ(map.nameOf(0x36), "HAL_PIXEL_FORMAT_YCBCR_P010");

    EXPECT_EQ(map.colorCodeOf(0x7F000003), 0x6C0848u);
    EXPECT_STREQ(map.nameOf(0x7F000003), "Unknown Pixel Format");
    // An unknown format falls back to a colour code with the I420 layout, whereas an unknown
    // colour code has no fallback and gives null. Callers of layoutOf must handle that.
    EXPECT_EQ(map.layoutOf(map.colorCodeOf(0x7F000003)), &bufferMap_I420);
    EXPECT_EQ(map.layoutOf(0x12345678), nullptr);
}

// The layout of a buffer is found by colour code: a table row whose code is first listed
// with another layout would be converted with the wrong plane sizes.
TEST(ConvertMapTest, EveryRowsColourCodeLeadsToItsOwnLayout) {
    C2KynConvertMap map;
    for (const auto& row : map.rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(map.layoutOf(row.colorCode), row.layout);
    }
}

}  // namespace
}  // namespace android
