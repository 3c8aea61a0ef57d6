/*
 * Maps a pixel format key to a colour code, a printable name and a function that computes a
 * frame's memory layout. Keys are either HAL format constants or four-character codes, and both
 * kinds sit in one table that fills mRows. Name and colour code lookups go through findKey, while
 * layoutOf searches by colour code, so going from a key to a layout takes two steps: colorCodeOf,
 * then layoutOf. The function obtained that way is called with width and height and returns three
 * plane sizes, the luma and chroma strides, and the plane count. The layout functions are plain
 * unsigned 32-bit arithmetic and share no state.
 */
#include "C2KynConvertMap.h"

#include <system/graphics.h>

#include <KynPixelFormat.h>
#include <PxDefs.h>

namespace android {
namespace {

// Rounds x up to a multiple of n, which must be a power of two because n - 1 serves as a bit mask.
// For example, Align(360, 16) is 375 with its low four bits cleared, which gives 368.
constexpr uint32_t Align(uint32_t x, uint32_t n) { return (x + n - 1) & ~(n - 1); }

// The first character lands in the lowest byte, so 'Y', 'V', '1', '2' gives 0x32315659. Going
// through uint8_t first stops a negative char from sign-extending over the higher bytes.
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Both searches return the first match, so row order counts when a key or colour code repeats.
// Rows that share a colour code carry the same layout function, and a new row has to keep to that,
// since layoutOf cannot tell such rows apart. The second flag is set only for the _H colour codes,
// and then the first flag is set too. NV21 uses the NV12 layout because swapping the chroma order
// changes no size or stride.
const C2KynConvertMap::Row kRows[] = {
        {HAL_PIXEL_FORMAT_YV12, PX_COLOR_YV12, false, false, "HAL_PIXEL_FORMAT_YV12",
         bufferMap_YV12},
        {HAL_PIXEL_FORMAT_YUV_PRIVATE, PX_COLOR_YV12, false, false, "HAL_PIXEL_FORMAT_YUV_PRIVATE",
         bufferMap_YV12},
        {HAL_PIXEL_FORMAT_I420, PX_COLOR_I420, false, false, "HAL_PIXEL_FORMAT_I420",
         bufferMap_I420},
        {HAL_PIXEL_FORMAT_YCBCR_420_888, PX_COLOR_I420, false, false, "HAL_PIXEL_FORMAT_I420",
         bufferMap_I420},
        {HAL_PIXEL_FORMAT_NV12, PX_COLOR_NV12, false, false, "HAL_PIXEL_FORMAT_NV12",
         bufferMap_NV12},
        {HAL_PIXEL_FORMAT_NV12_AFBC, PX_COLOR_NV12_AFBC, false, false, "HAL_PIXEL_FORMAT_NV12_AFBC",
         bufferMap_NV12_AFBC},
        {HAL_PIXEL_FORMAT_YCRCB_420_SP, PX_COLOR_NV21, false, false,
         "HAL_PIXEL_FORMAT_YCRCB_420_SP(NV21)", bufferMap_NV12},
        {HAL_PIXEL_FORMAT_RGBA_8888, PX_COLOR_RGBA8888, false, false, "HAL_PIXEL_FORMAT_RGBA_8888",
         bufferMap_RGBA8888},
        {HAL_PIXEL_FORMAT_RGBA_8888_AFBC, PX_COLOR_RGBA8888_AFBC, false, false,
         "HAL_PIXEL_FORMAT_RGBA_8888_AFBC", bufferMap_RGBA8888},
        {HAL_PIXEL_FORMAT_RGBX_8888, PX_COLOR_RGBA8888, false, false, "HAL_PIXEL_FORMAT_RGBX_8888",
         bufferMap_RGBA8888},
        {HAL_PIXEL_FORMAT_BGRA_8888, PX_COLOR_BGRA8888, false, false, "HAL_PIXEL_FORMAT_BGRA_8888",
         bufferMap_RGBA8888},
        {HAL_PIXEL_FORMAT_IMG1_BGRX_8888, PX_COLOR_BGRA8888, false, false,
         "HAL_PIXEL_FORMAT_IMG1_BGRX_8888", bufferMap_RGBA8888},
        {HAL_PIXEL_FORMAT_RGB_888, PX_COLOR_RGB888, false, false, "HAL_PIXEL_FORMAT_RGB_888",
         bufferMap_RGBA888},
        {HAL_PIXEL_FORMAT_RGB_565, PX_COLOR_RGB565, false, false, "HAL_PIXEL_FORMAT_RGB_565",
         bufferMap_RGB565},
        {HAL_PIXEL_FORMAT_NV12_BLK_FCM, PX_COLOR_NV12_BLK_FCM, false, false,
         "HAL_PIXEL_FORMAT_NV12_BLK_FCM", bufferMap_BLK_FCM},
        {HAL_PIXEL_FORMAT_NV12_BLK, PX_COLOR_NV12_BLK, false, false, "HAL_PIXEL_FORMAT_NV12_BLK",
         bufferMap_420_BLKP},
        {HAL_PIXEL_FORMAT_UFO, PX_COLOR_NV12_UFO, false, false, "HAL_PIXEL_FORMAT_UFO",
         bufferMap_420_BLKP},
        {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V, PX_COLOR_NV12_BLK_10BIT_V, true, false,
         "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H, PX_COLOR_NV12_BLK_10BIT_H, true, true,
         "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_UFO_10BIT_V, PX_COLOR_NV12_UFO_10BIT_V, true, false,
         "HAL_PIXEL_FORMAT_UFO_10BIT_V", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_UFO_10BIT_H, PX_COLOR_NV12_UFO_10BIT_H, true, true,
         "HAL_PIXEL_FORMAT_UFO_10BIT_H", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_UFO_10BIT_V_JUMP, PX_COLOR_NV12_UFO_10BIT_V_JUMP, true, false,
         "HAL_PIXEL_FORMAT_UFO_10BIT_V_JUMP", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_UFO_10BIT_H_JUMP, PX_COLOR_NV12_UFO_10BIT_H_JUMP, true, true,
         "HAL_PIXEL_FORMAT_UFO_10BIT_H_JUMP", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V_JUMP, PX_COLOR_NV12_BLK_10BIT_V_JUMP, true, false,
         "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V_JUMP", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H_JUMP, PX_COLOR_NV12_BLK_10BIT_H_JUMP, true, true,
         "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H_JUMP", bufferMap_420_BLKP_10},
        {HAL_PIXEL_FORMAT_YCBCR_P010, PX_COLOR_P010, true, false, "HAL_PIXEL_FORMAT_YCBCR_P010",
         bufferMap_YCBCR_P010},
        {Fourcc('Y', 'V', '1', '2'), PX_COLOR_YV12, false, false, "V4L2_PIX_FMT_YVU420",
         bufferMap_YV12},
        {Fourcc('Y', 'U', '1', '2'), PX_COLOR_I420, false, false, "V4L2_PIX_FMT_YUV420",
         bufferMap_I420},
        {Fourcc('Y', 'M', '1', '2'), PX_COLOR_I420, false, false, "V4L2_PIX_FMT_YUV420M",
         bufferMap_I420},
        {Fourcc('N', 'V', '1', '2'), PX_COLOR_NV12, false, false, "V4L2_PIX_FMT_NV12",
         bufferMap_NV12},
        {Fourcc('N', 'V', '2', '1'), PX_COLOR_NV21, false, false, "V4L2_PIX_FMT_NV21",
         bufferMap_NV12},
        {Fourcc('M', '2', '1', 'S'), PX_COLOR_NV12_BLK, true, false, "V4L2_PIX_FMT_KN21S",
         bufferMap_420_BLKP},
        {Fourcc('M', '2', 'C', 'S'), PX_COLOR_NV12_UFO, true, false, "V4L2_PIX_FMT_KN21CS",
         bufferMap_420_BLKP},
        {Fourcc('M', 'A', 'C', 'S'), PX_COLOR_NV12_UFO_AUO, false, false, "V4L2_PIX_FMT_KN21CSA",
         bufferMap_420_BLKP},
        {Fourcc('K', 'N', 'S', 'T'), PX_COLOR_NV12_BLK_10BIT_V, true, false,
         "V4L2_PIX_FMT_KN21S10T", bufferMap_420_BLKP_10},
        {Fourcc('K', 'N', 'S', 'R'), PX_COLOR_NV12_BLK_10BIT_H, true, true, "V4L2_PIX_FMT_KN21S10R",
         bufferMap_420_BLKP_10},
        {Fourcc('M', 'C', 'S', 'T'), PX_COLOR_NV12_UFO_10BIT_V, true, false,
         "V4L2_PIX_FMT_KN21CS10T", bufferMap_420_BLKP_10},
        {Fourcc('M', 'C', 'S', 'R'), PX_COLOR_NV12_UFO_10BIT_H, true, true,
         "V4L2_PIX_FMT_KN21CS10R", bufferMap_420_BLKP_10},
        {Fourcc('J', 'C', 'S', 'T'), PX_COLOR_NV12_UFO_10BIT_V_JUMP, true, false,
         "V4L2_PIX_FMT_KN21CS10TJ", bufferMap_420_BLKP_10},
        {Fourcc('J', 'C', 'S', 'R'), PX_COLOR_NV12_UFO_10BIT_H_JUMP, true, true,
         "V4L2_PIX_FMT_KN21CS10RJ", bufferMap_420_BLKP_10},
        {Fourcc('M', 'J', 'S', 'T'), PX_COLOR_NV12_BLK_10BIT_V_JUMP, true, false,
         "V4L2_PIX_FMT_KN21S10TJ", bufferMap_420_BLKP_10},
        {Fourcc('M', 'J', 'S', 'R'), PX_COLOR_NV12_BLK_10BIT_H_JUMP, true, true,
         "V4L2_PIX_FMT_KN21S10RJ", bufferMap_420_BLKP_10},
        {Fourcc('P', '0', '1', 'S'), PX_COLOR_P010, true, false, "V4L2_PIX_FMT_P010S",
         bufferMap_YCBCR_P010},
};

}  // namespace

// The chroma stride is half the aligned luma stride, rounded up to 16 again, so it can exceed
// half. At 720x480 the luma stride stays 720 and 360 becomes 368, giving 345600 luma bytes and 368
// * 240 = 88320 bytes for each chroma plane.
C2KynPlaneLayout bufferMap_YV12(uint32_t w, uint32_t h) {
    const uint32_t p = Align(w, 16);
    const uint32_t q = Align(p >> 1, 16);
    return {{p * h, q * (h >> 1), q * (h >> 1)}, p, q, 3};
}

// Packed without any stride rounding, unlike the YV12 layout. 640x480 gives 307200, 76800 and
// 76800 bytes with strides 640 and 320.
C2KynPlaneLayout bufferMap_I420(uint32_t w, uint32_t h) {
    const uint32_t y = w * h;
    return {{y, y / 4, y / 4}, w, w >> 1, 3};
}

// Both chroma components share one interleaved plane, so it has the luma stride and half the
// lines. 1920x1080 gives 2073600 and 1036800 bytes; the third size is 0 because only two planes
// exist.
C2KynPlaneLayout bufferMap_NV12(uint32_t w, uint32_t h) {
    const uint32_t p = Align(w, 16);
    return {{p * h, p * (h >> 1), 0}, p, p, 2};
}

// Everything is in one plane: a header of 16 bytes per 16x16 block, rounded up to 256, followed by
// a body of 12 bits per pixel. 1920x1080 is first padded to 1920x1088, so the header is 68 * 1920
// = 130560 bytes, the body 3133440 and the total 3264000.
C2KynPlaneLayout bufferMap_NV12_AFBC(uint32_t w, uint32_t h) {
    const uint32_t W = Align(w, 32);
    const uint32_t H = Align(h, 32);
    const uint32_t size = Align((H >> 4) * W, 256) + (3 * W * H) / 2;
    return {{size, 0, 0}, (3 * W) / 2, (3 * W) / 2, 1};
}

// One packed plane of four bytes per pixel, so the chroma stride is 0. The product has to stay
// below 2^32 to be represented.
C2KynPlaneLayout bufferMap_RGBA8888(uint32_t w, uint32_t h) {
    return {{4 * w * h, 0, 0}, 4 * w, 0, 1};
}

// Three bytes per pixel, with no alpha byte; the RGB_888 row uses it.
C2KynPlaneLayout bufferMap_RGBA888(uint32_t w, uint32_t h) {
    return {{3 * w * h, 0, 0}, 3 * w, 0, 1};
}

C2KynPlaneLayout bufferMap_RGB565(uint32_t w, uint32_t h) {
    return {{2 * w * h, 0, 0}, 2 * w, 0, 1};
}

C2KynPlaneLayout bufferMap_BLK_FCM(uint32_t w, uint32_t h) {
    return {{w * h, w * (h >> 1), 0}, 32 * w, 16 * h, 2};
}

// The sizes are those of packed 4:2:0, with w and h taken as given. The strides equal the bytes in
// 32 luma lines and 16 chroma lines, so a width of 1920 gives 61440 and 30720.
C2KynPlaneLayout bufferMap_420_BLKP(uint32_t w, uint32_t h) {
    return {{w * h, w * (h >> 1), 0}, 32 * w, 16 * w, 2};
}

// Ten bits per sample means 1.25 bytes, which turns the 8-bit block strides of 32 * w and 16 * w
// into 40 * w and 20 * w.
C2KynPlaneLayout bufferMap_420_BLKP_10(uint32_t w, uint32_t h) {
    const uint32_t y = w * h;
    // Only luma is rounded up to 512, so chroma is not simply half of it: 1920x1080 gives 2592000
    // rounded to 2592256 for luma, but 1296000 for chroma.
    const uint32_t ySize = Align(static_cast<uint32_t>(1.25 * static_cast<double>(y)), 512);
    const uint32_t uvSize = static_cast<uint32_t>(1.25 * static_cast<double>(y >> 1));
    return {{ySize, uvSize, 0}, 40 * w, 20 * w, 2};
}

// Each sample takes two bytes, and only the width is aligned. A width of 1366 becomes 1376, for a
// stride of 2752; the chroma plane has half the lines at that same stride, hence W * h.
C2KynPlaneLayout bufferMap_YCBCR_P010(uint32_t w, uint32_t h) {
    const uint32_t W = Align(w, 32);
    return {{2 * W * h, W * h, 0}, 2 * W, 2 * W, 2};
}

C2KynConvertMap::C2KynConvertMap() : mRows(std::begin(kRows), std::end(kRows)) {}

// The result points at an element of mRows, not at a copy, and is valid only as long as that
// element. An absent key gives null, which both callers here replace with a fallback.
const C2KynConvertMap::Row* C2KynConvertMap::findKey(uint32_t key) const {
    for (const Row& row : mRows) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

uint32_t C2KynConvertMap::colorCodeOf(uint32_t key) const {
    const Row* row = findKey(key);
    return row ? row->colorCode : kUnknownColorCode;
}

// Both outcomes are string literals, so the result is never null and needs no freeing.
const char* C2KynConvertMap::nameOf(uint32_t key) const {
    const Row* row = findKey(key);
    return row ? row->name : "Unknown Pixel Format";
}

// Takes a colour code, not a format key. An unlisted code gives null, so check the pointer before
// calling it.
C2KynBufferMapFn C2KynConvertMap::layoutOf(uint32_t colorCode) const {
    for (const Row& row : mRows) {
        if (row.colorCode == colorCode) return row.layout;
    }
    return nullptr;
}

}  // namespace android
