// Plane layouts, strides and sizes of every pixel format the graphic allocator makes.
#include <C2AllocatorGralloc.h>
#include <C2BlockInternal.h>
#include <C2PlatformSupport.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Packs four characters with the first in the lowest byte: "YV12" is 0x59, 0x56, 0x31, 0x32 and
// becomes 0x32315659. The array of 5 admits only four characters plus the terminator, and the
// uint8_t casts stop a negative char from spreading sign bits over the higher bytes.
constexpr uint32_t FourCc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
// pointer may be null, so callers that go on to use it assert on it first.
std::shared_ptr<C2GraphicAllocation> Allocate(uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<C2GraphicAllocation> allocation;
    EXPECT_EQ(C2_OK, C2GraphicAllocation::Create(w, h, format, C2MemoryUsage(5), &allocation))
            << std::hex << format;
    return allocation;
}

struct LayoutCase {
    uint32_t format;
    C2PlanarLayout::type_t type;
    // rootPlanes counts separately stored planes: NV12 has three planes but two roots, because U
    // and V interleave in one.
    uint32_t numPlanes, rootPlanes;
    // Row and column steps are in bytes, so P010 has a chroma column step of 4 for two 16-bit
    // samples.
    int32_t rowInc;     // first plane
    int32_t chromaRow;  // U plane, YUV only
    int32_t chromaCol;
    // What the IsYUV420, IsNV12 and IsI420 helpers should answer. NV21 is 4:2:0 but neither of the
    // other two, and P010 is expected to fail all three.
    bool yuv420, nv12, i420;
    uint64_t size;  // of a 100 x 50 picture
};

// A width of 100 is not a multiple of 16 or 32, so alignment shows in the numbers. For YV12 the
// luma stride is 112 and the chroma stride 64, 56 rounded up, giving 5600 + 3200 = 8800 bytes;
// I420 keeps 56 and needs 8400. P010 rounds to 128 pixels, or 256 bytes. The RGB formats are
// expected without row padding.
TEST(GraphicLayoutTest, FormatsOfA100x50Picture) {
    using L = C2PlanarLayout;
    const LayoutCase cases[] = {
            // YV12: luma stride align16(w), chroma align16(stride / 2), Cr before Cb.
            {0x32315659, L::TYPE_YUV, 3, 3, 112, 64, 1, true, false, false, 112 * 50 + 2 * 64 * 25},
            {0x32315679, L::TYPE_YUV, 3, 3, 112, 64, 1, true, false, false, 112 * 50 + 2 * 64 * 25},
            // I420: Cb before Cr, chroma stride half the luma stride.
            {0x32315669, L::TYPE_YUV, 3, 3, 112, 56, 1, true, false, true, 112 * 50 + 2 * 56 * 25},
            {FourCc("YU12"), L::TYPE_YUV, 3, 3, 112, 56, 1, true, false, true, 8400},
            // NV12 and the formats resolved to it; NV21 has Cr first.
            {0x1000, L::TYPE_YUV, 3, 2, 112, 112, 2, true, true, false, 112 * 75},
            {FourCc("NV12"), L::TYPE_YUV, 3, 2, 112, 112, 2, true, true, false, 112 * 75},
            {0x23, L::TYPE_YUV, 3, 2, 112, 112, 2, true, true, false, 112 * 75},
            {0x22, L::TYPE_YUV, 3, 2, 112, 112, 2, true, true, false, 112 * 75},
            {0x11, L::TYPE_YUV, 3, 2, 112, 112, 2, true, false, false, 112 * 75},
            {FourCc("NV21"), L::TYPE_YUV, 3, 2, 112, 112, 2, true, false, false, 112 * 75},
            // P010: 16-bit samples, stride align32(w) pixels.
            {0x36, L::TYPE_YUV, 3, 2, 256, 256, 4, false, false, false, 256 * 75},
            {0x1, L::TYPE_RGBA, 4, 1, 400, 0, 0, false, false, false, 20000},
            {0x2, L::TYPE_RGB, 3, 1, 400, 0, 0, false, false, false, 20000},
            {0x5, L::TYPE_RGBA, 4, 1, 400, 0, 0, false, false, false, 20000},
            {0x101, L::TYPE_RGB, 3, 1, 400, 0, 0, false, false, false, 20000},
            {0x3, L::TYPE_RGB, 3, 1, 300, 0, 0, false, false, false, 15000},
            {0x4, L::TYPE_RGB, 3, 1, 200, 0, 0, false, false, false, 10000},
            // The maker's block formats: 16 x 32 aligned, no CPU planes.
            {0x7F000001, L::TYPE_UNKNOWN, 0, 0, 0, 0, 0, false, false, false, 112 * 64 * 3 / 2},
            {0x10F, L::TYPE_UNKNOWN, 0, 0, 0, 0, 0, false, false, false, 112 * 64 * 3 / 2},
            {FourCc("M21S"), L::TYPE_UNKNOWN, 0, 0, 0, 0, 0, false, false, false, 10752},
            {0x7F000005, L::TYPE_UNKNOWN, 0, 0, 0, 0, 0, false, false, false, 9216 + 4480},
            {FourCc("KNSR"), L::TYPE_UNKNOWN, 0, 0, 0, 0, 0, false, false, false, 13696},
            // Compressed NV12: header align256((H / 16) * W) and the picture, W, H align32.
            {0x80001000, L::TYPE_UNKNOWN, 0, 0, 0, 0, 0, false, false, false,
             512 + 128 * 64 * 3 / 2},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        std::shared_ptr<C2GraphicAllocation> allocation = Allocate(100, 50, c.format);
        ASSERT_NE(nullptr, allocation);
        EXPECT_EQ(c.size, allocation->info().allocationSize);
        // The block covers the requested 100 x 50, not the padded dimensions of the allocation.
        C2GraphicBlock block(allocation, C2Rect(100, 50));
        C2GraphicView view = block.map().get();
        // Mapping is expected to succeed even for the formats without CPU planes; they report an
        // unknown type and zero planes instead of an error.
        ASSERT_EQ(C2_OK, view.error());
        const C2PlanarLayout layout = view.layout();
        EXPECT_EQ(c.type, layout.type);
        EXPECT_EQ(c.numPlanes, layout.numPlanes);
        EXPECT_EQ(c.rootPlanes, layout.rootPlanes);
        // With no planes there is no first plane to compare.
        if (c.numPlanes > 0) {
            EXPECT_EQ(c.rowInc, layout.planes[0].rowInc);
        }
        if (c.type == L::TYPE_YUV) {
            EXPECT_EQ(c.chromaRow, layout.planes[L::PLANE_U].rowInc);
            EXPECT_EQ(c.chromaCol, layout.planes[L::PLANE_U].colInc);
            // U and V have to share one row step, so the table stores it once.
            EXPECT_EQ(c.chromaRow, layout.planes[L::PLANE_V].rowInc);
        }
        EXPECT_EQ(c.yuv420, android::IsYUV420(view));
        EXPECT_EQ(c.nv12, android::IsNV12(view));
        EXPECT_EQ(c.i420, android::IsI420(view));
    }
}

TEST(GraphicLayoutTest, ChannelOrderOfInterleavedFormats) {
    struct Case {
        uint32_t format;
        // Only the first three entries are compared, so the fourth is informative for RGBA and
        // filler elsewhere.
        uint32_t offsets[4];  // of R, G, B, A (or Y, U, V) from the picture's start
    };
    const Case cases[] = {
            {0x1, {0, 1, 2, 3}},                              // RGBA
            {0x5, {2, 1, 0, 3}},                              // BGRA
            {0x3, {0, 1, 2, 0}},                              // RGB
            {0x1000, {0, 112 * 50, 112 * 50 + 1}},            // NV12: Cb then Cr
            {0x11, {0, 112 * 50 + 1, 112 * 50}},              // NV21: Cr then Cb
            {0x32315659, {0, 112 * 50 + 64 * 25, 112 * 50}},  // YV12: Cr plane first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        C2GraphicBlock block(Allocate(100, 50, c.format), C2Rect(100, 50));
        const C2GraphicView view = block.map().get();
        ASSERT_EQ(C2_OK, view.error());
        // Plane 0 is not necessarily the lowest address: in BGRA, R sits at byte 2 and B at byte
        // 0. Taking the minimum over the planes finds the start of the picture.
        const uint8_t* base = view.data()[0];
        for (uint32_t i = 1; i < view.layout().numPlanes; ++i)
            base = std::min(base, view.data()[i]);
        for (uint32_t i = 0; i < view.layout().numPlanes && i < 3; ++i) {
            // For YV12 this gives V at 5600 and U at 5600 + 64 * 25 = 7200, so swapped chroma
            // planes are caught here although their strides are equal.
            EXPECT_EQ(c.offsets[i], uint32_t(view.data()[i] - base)) << "plane " << i;
        }
    }
}

// Every sample of every plane lies inside the allocation, whatever the size, and the allocation
// holds at least what the colour converter's plane formulas read.
TEST(GraphicLayoutTest, EverySampleLiesInsideTheAllocation) {
    const uint32_t formats[] = {0x32315659,
                                0x32315679,
                                0x32315669,
                                FourCc("YU12"),
                                FourCc("YM12"),
                                0x1000,
                                FourCc("NV12"),
                                0x11,
                                FourCc("NV21"),
                                0x22,
                                0x23,
                                0x36,
                                FourCc("P01S"),
                                0x1,
                                0x2,
                                0x5,
                                0x101,
                                0x3,
                                0x4};
    // The odd sizes matter most: 1 x 1 and 33 x 17 do not divide by the chroma sampling, so a
    // layout that rounds down would lose the last column or row.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {33, 17}, {100, 50}, {1920, 1080}};
    for (uint32_t format : formats) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << "format 0x" << format << std::dec << " " << w << "x" << h);
            std::shared_ptr<C2GraphicAllocation> allocation = Allocate(w, h, format);
            ASSERT_NE(nullptr, allocation);
            const C2GraphicAllocationInfo& info = allocation->info();
            for (uint32_t i = 0; i < info.layout.numPlanes; ++i) {
                const C2PlaneInfo& p = info.layout.planes[i];
                // Rounds up, so 33 columns sampled by 2 give 17 and a single column still gives 1.
                const uint64_t cols = (w + p.colSampling - 1) / p.colSampling;
                const uint64_t rows = (h + p.rowSampling - 1) / p.rowSampling;
                // Offset of the last byte of the last sample. For the YV12 U plane at 100 x 50,
                // starting at 7200 with 25 rows of 50 samples, it is 7200 + 24 * 64 + 49 + 1 - 1 =
                // 8785, inside the 8800 bytes allocated.
                const uint64_t last = info.planeStart[i] + (rows - 1) * p.rowInc +
                                      (cols - 1) * p.colInc + p.allocatedDepth / 8 - 1;
                // Strictly less, because last is the offset of a byte that gets touched and not
                // one past the end.
                EXPECT_LT(last, info.allocationSize) << "plane " << i;
            }
        }
    }
    // The converter's own sizes: YV12 1920x1080, compressed NV12 1920x1080, 10-bit block 1920x1088.
    EXPECT_GE(Allocate(1920, 1080, 0x32315659)->info().allocationSize, 2073600u + 2 * 518400u);
    // The height is aligned to 1088, so the header is 68 * 1920 = 130560 bytes, already a multiple
    // of 256, and the picture is 1920 * 1088 * 3 / 2 = 3133440.
    EXPECT_EQ(3264000u, Allocate(1920, 1080, 0x80001000)->info().allocationSize);
    // The luma term equals 1920 * 1088 * 10 / 8, and chroma is half of that.
    EXPECT_EQ(2611200u + 1305600u, Allocate(1920, 1088, 0x7F000005)->info().allocationSize);
}

// Goes through the block pool rather than the allocation call, so it also checks that the pool
// passes C2_BAD_VALUE on and leaves the output pointer null.
TEST(GraphicLayoutTest, RefusesWhatItCannotAllocate) {
    struct Case {
        uint32_t w, h, format;
    };
    // Covers unknown formats, a zero in either dimension, a width of 16385 and the largest 32-bit
    // sizes. At four bytes per pixel the last case needs almost 2^66 bytes, more than 64 bits can
    // hold, so a wrapped product must not pass as a small valid size.
    const Case cases[] = {
            {64, 64, 0x7F000003},  // a format with no layout
            {64, 64, 0},
            {0, 64, 0x1000},
            {64, 0, 0x1000},
            {16385, 16, 0x1},
            {UINT32_MAX, UINT32_MAX, 0x1},
    };
    // One pool serves all the cases, so a refusal must not stop it from answering the next
    // request.
    std::shared_ptr<C2BlockPool> pool = android::CreateBasicGraphicBlockPool();
    for (const Case& c : cases) {
        // A fresh pointer per case keeps an earlier result from hiding in the null check.
        std::shared_ptr<C2GraphicBlock> block;
        EXPECT_EQ(C2_BAD_VALUE,
                  pool->fetchGraphicBlock(c.w, c.h, c.format, C2MemoryUsage(5), &block))
                << c.w << "x" << c.h << " 0x" << std::hex << c.format;
        EXPECT_EQ(nullptr, block);
    }
}

}  // namespace
