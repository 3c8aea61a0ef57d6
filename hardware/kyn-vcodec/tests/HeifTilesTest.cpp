// A HEIF image coded as the driver codes a tile layout: tiles that decode on their own, and the
// table of their sizes in the last 4096 bytes.
#include <linux/videodev2.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <testsupport/StreamDecode.h>

#include "../src/HeifTiles.h"

namespace kyn::vcodec_driver {
namespace {

uint32_t le32(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, 4);
    return value;
}

TEST(HeifTilesTest, GridCoversThePictureWithinTheTable) {
    struct Case {
        int32_t packed;
        uint32_t width, height;
        bool usable;
        uint32_t columns, rows;
    } cases[] = {
            {64 << 16 | 64, 128, 96, true, 2, 2},  // the last row is padded
            {512 << 16 | 512, 512, 512, true, 1, 1},
            {0, 128, 96, false, 0, 0},  // no tile
            {64 << 16 | 0, 128, 96, false, 0, 0},
            {63 << 16 | 64, 128, 96, false, 0, 0},     // odd sides cannot be coded
            {64 << 16 | 64, 4096, 2176, false, 0, 0},  // 64 x 34 tiles: more than the table holds
            {128 << 16 | 128, 4096, 2048, true, 32, 16},  // exactly the table's 512
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.packed << std::dec << " " << c.width << "x" << c.height);
        TileGrid grid;
        ASSERT_EQ(c.usable, tileGridFor(c.packed, c.width, c.height, &grid));
        if (!c.usable) continue;
        EXPECT_EQ(c.columns, grid.columns);
        EXPECT_EQ(c.rows, grid.rows);
    }
}

TEST(HeifTilesTest, EachTileDecodesAloneAndTheTableGivesItsSize) {
    // 128 x 96 NV12, each 64 x 64 quarter of its own brightness; the bottom tiles reach past
    // the picture and repeat its last row.
    const uint32_t width = 128, height = 96;
    std::vector<uint8_t> nv12(width * height * 3 / 2, 0x80);
    const uint8_t luma[2][2] = {{40, 90}, {140, 200}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) nv12[y * width + x] = luma[y / 64][x / 64];
    Picture picture;
    picture.pixelformat = V4L2_PIX_FMT_NV12;
    picture.width = width;
    picture.height = height;
    picture.planes = 1;
    picture.plane[0] = nv12.data();
    picture.planeSize[0] = static_cast<uint32_t>(nv12.size());
    TileGrid grid;
    ASSERT_TRUE(tileGridFor(64 << 16 | 64, width, height, &grid));

    std::vector<uint8_t> out;
    ASSERT_TRUE(encodeTiles(picture, grid, EncodeSettings(), &out));
    ASSERT_GT(out.size(), kTileTableBytes);
    const uint8_t* table = out.data() + out.size() - kTileTableBytes;
    size_t offset = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, le32(table + 8 * i));
        const uint32_t size = le32(table + 8 * i + 4);
        ASSERT_GT(size, 0u);
        ASSERT_LE(offset + size, out.size() - kTileTableBytes);
        std::vector<uint8_t> tile(out.begin() + offset, out.begin() + offset + size);
        std::vector<test::DecodedPicture> decoded =
                test::decodeStream(test::StreamCodec::kHevc, {}, {tile});
        ASSERT_EQ(1u, decoded.size());
        EXPECT_EQ(64u, decoded[0].width);
        EXPECT_EQ(64u, decoded[0].height);
        EXPECT_NEAR(luma[i / 2][i % 2], test::meanLuma(decoded[0]), 4.0);
        offset += size;
    }
    // The tiles fill the output up to the table, whose other entries are zero.
    EXPECT_EQ(out.size() - kTileTableBytes, offset);
    for (size_t at = 8 * 4; at < kTileTableBytes; ++at) ASSERT_EQ(0, table[at]) << at;
}

TEST(HeifTilesTest, APictureShortOfBytesIsNotCoded) {
    std::vector<uint8_t> bytes(128 * 96);  // luma only
    Picture picture;
    picture.pixelformat = V4L2_PIX_FMT_NV12;
    picture.width = 128;
    picture.height = 96;
    picture.planes = 1;
    picture.plane[0] = bytes.data();
    picture.planeSize[0] = static_cast<uint32_t>(bytes.size());
    TileGrid grid;
    ASSERT_TRUE(tileGridFor(64 << 16 | 64, 128, 96, &grid));
    std::vector<uint8_t> out;
    EXPECT_FALSE(encodeTiles(picture, grid, EncodeSettings(), &out));
}

}  // namespace
}  // namespace kyn::vcodec_driver
