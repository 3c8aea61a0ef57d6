#include "C2KynConvertMap.h"

namespace android {
namespace {

constexpr uint32_t Align(uint32_t x, uint32_t n) { return (x + n - 1) & ~(n - 1); }

constexpr uint32_t Fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

const C2KynConvertMap::Row kRows[] = {
    {0x32315659, 0x6C0868, false, false, "HAL_PIXEL_FORMAT_YV12", bufferMap_YV12},
    {0x32315679, 0x6C0868, false, false, "HAL_PIXEL_FORMAT_YUV_PRIVATE", bufferMap_YV12},
    {0x32315669, 0x6C0848, false, false, "HAL_PIXEL_FORMAT_I420", bufferMap_I420},
    {0x23, 0x6C0848, false, false, "HAL_PIXEL_FORMAT_I420", bufferMap_I420},
    {0x1000, 0x4C084C, false, false, "HAL_PIXEL_FORMAT_NV12", bufferMap_NV12},
    {0x80001000, 0x202C0C4C, false, false, "HAL_PIXEL_FORMAT_NV12_AFBC", bufferMap_NV12_AFBC},
    {0x11, 0x4C086C, false, false, "HAL_PIXEL_FORMAT_YCRCB_420_SP(NV21)", bufferMap_NV12},
    {0x1, 0x202022, false, false, "HAL_PIXEL_FORMAT_RGBA_8888", bufferMap_RGBA8888},
    {0x80000001, 0x20202022, false, false, "HAL_PIXEL_FORMAT_RGBA_8888_AFBC", bufferMap_RGBA8888},
    {0x2, 0x202022, false, false, "HAL_PIXEL_FORMAT_RGBX_8888", bufferMap_RGBA8888},
    {0x5, 0x202002, false, false, "HAL_PIXEL_FORMAT_BGRA_8888", bufferMap_RGBA8888},
    {0x101, 0x202002, false, false, "HAL_PIXEL_FORMAT_IMG1_BGRX_8888", bufferMap_RGBA8888},
    {0x3, 0x201821, false, false, "HAL_PIXEL_FORMAT_RGB_888", bufferMap_RGBA888},
    {0x4, 0x201000, false, false, "HAL_PIXEL_FORMAT_RGB_565", bufferMap_RGB565},
    {0x7F000002, 0x1CD004C, false, false, "HAL_PIXEL_FORMAT_NV12_BLK_FCM", bufferMap_BLK_FCM},
    {0x7F000001, 0xCD004C, false, false, "HAL_PIXEL_FORMAT_NV12_BLK", bufferMap_420_BLKP},
    {0x10F, 0x2CD004C, false, false, "HAL_PIXEL_FORMAT_UFO", bufferMap_420_BLKP},
    {0x7F000005, 0x18CD404C, true, false, "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V", bufferMap_420_BLKP_10},
    {0x7F000004, 0x10CD404C, true, true, "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H", bufferMap_420_BLKP_10},
    {0x7F000007, 0x1ACD404C, true, false, "HAL_PIXEL_FORMAT_UFO_10BIT_V", bufferMap_420_BLKP_10},
    {0x7F000006, 0x12CD404C, true, true, "HAL_PIXEL_FORMAT_UFO_10BIT_H", bufferMap_420_BLKP_10},
    {0x7F00000B, 0x1ECD404C, true, false, "HAL_PIXEL_FORMAT_UFO_10BIT_V_JUMP", bufferMap_420_BLKP_10},
    {0x7F00000A, 0x16CD404C, true, true, "HAL_PIXEL_FORMAT_UFO_10BIT_H_JUMP", bufferMap_420_BLKP_10},
    {0x7F000009, 0x1CCD404C, true, false, "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V_JUMP", bufferMap_420_BLKP_10},
    {0x7F000008, 0x14CD404C, true, true, "HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H_JUMP", bufferMap_420_BLKP_10},
    {0x36, 0x84C104C, true, false, "HAL_PIXEL_FORMAT_YCBCR_P010", bufferMap_YCBCR_P010},
    {Fourcc('Y', 'V', '1', '2'), 0x6C0868, false, false, "V4L2_PIX_FMT_YVU420", bufferMap_YV12},
    {Fourcc('Y', 'U', '1', '2'), 0x6C0848, false, false, "V4L2_PIX_FMT_YUV420", bufferMap_I420},
    {Fourcc('Y', 'M', '1', '2'), 0x6C0848, false, false, "V4L2_PIX_FMT_YUV420M", bufferMap_I420},
    {Fourcc('N', 'V', '1', '2'), 0x4C084C, false, false, "V4L2_PIX_FMT_NV12", bufferMap_NV12},
    {Fourcc('N', 'V', '2', '1'), 0x4C086C, false, false, "V4L2_PIX_FMT_NV21", bufferMap_NV12},
    {Fourcc('M', '2', '1', 'S'), 0xCD004C, true, false, "V4L2_PIX_FMT_KN21S", bufferMap_420_BLKP},
    {Fourcc('M', '2', 'C', 'S'), 0x2CD004C, true, false, "V4L2_PIX_FMT_KN21CS", bufferMap_420_BLKP},
    {Fourcc('M', 'A', 'C', 'S'), 0x6CD004C, false, false, "V4L2_PIX_FMT_KN21CSA", bufferMap_420_BLKP},
    {Fourcc('K', 'N', 'S', 'T'), 0x18CD404C, true, false, "V4L2_PIX_FMT_KN21S10T", bufferMap_420_BLKP_10},
    {Fourcc('K', 'N', 'S', 'R'), 0x10CD404C, true, true, "V4L2_PIX_FMT_KN21S10R", bufferMap_420_BLKP_10},
    {Fourcc('M', 'C', 'S', 'T'), 0x1ACD404C, true, false, "V4L2_PIX_FMT_KN21CS10T", bufferMap_420_BLKP_10},
    {Fourcc('M', 'C', 'S', 'R'), 0x12CD404C, true, true, "V4L2_PIX_FMT_KN21CS10R", bufferMap_420_BLKP_10},
    {Fourcc('J', 'C', 'S', 'T'), 0x1ECD404C, true, false, "V4L2_PIX_FMT_KN21CS10TJ", bufferMap_420_BLKP_10},
    {Fourcc('J', 'C', 'S', 'R'), 0x16CD404C, true, true, "V4L2_PIX_FMT_KN21CS10RJ", bufferMap_420_BLKP_10},
    {Fourcc('M', 'J', 'S', 'T'), 0x1CCD404C, true, false, "V4L2_PIX_FMT_KN21S10TJ", bufferMap_420_BLKP_10},
    {Fourcc('M', 'J', 'S', 'R'), 0x14CD404C, true, true, "V4L2_PIX_FMT_KN21S10RJ", bufferMap_420_BLKP_10},
    {Fourcc('P', '0', '1', 'S'), 0x84C104C, true, false, "V4L2_PIX_FMT_P010S", bufferMap_YCBCR_P010},
};

}  // namespace

C2KynPlaneLayout bufferMap_YV12(uint32_t w, uint32_t h) {
    const uint32_t p = Align(w, 16);
    const uint32_t q = Align(p >> 1, 16);
    return {{p * h, q * (h >> 1), q * (h >> 1)}, p, q, 3};
}

C2KynPlaneLayout bufferMap_I420(uint32_t w, uint32_t h) {
    const uint32_t y = w * h;
    return {{y, y / 4, y / 4}, w, w >> 1, 3};
}

C2KynPlaneLayout bufferMap_NV12(uint32_t w, uint32_t h) {
    const uint32_t p = Align(w, 16);
    return {{p * h, p * (h >> 1), 0}, p, p, 2};
}

C2KynPlaneLayout bufferMap_NV12_AFBC(uint32_t w, uint32_t h) {
    const uint32_t W = Align(w, 32);
    const uint32_t H = Align(h, 32);
    const uint32_t size = Align((H >> 4) * W, 256) + (3 * W * H) / 2;
    return {{size, 0, 0}, (3 * W) / 2, (3 * W) / 2, 1};
}

C2KynPlaneLayout bufferMap_RGBA8888(uint32_t w, uint32_t h) { return {{4 * w * h, 0, 0}, 4 * w, 0, 1}; }

C2KynPlaneLayout bufferMap_RGBA888(uint32_t w, uint32_t h) { return {{3 * w * h, 0, 0}, 3 * w, 0, 1}; }

C2KynPlaneLayout bufferMap_RGB565(uint32_t w, uint32_t h) { return {{2 * w * h, 0, 0}, 2 * w, 0, 1}; }

C2KynPlaneLayout bufferMap_BLK_FCM(uint32_t w, uint32_t h) {
    return {{w * h, w * (h >> 1), 0}, 32 * w, 16 * h, 2};
}

C2KynPlaneLayout bufferMap_420_BLKP(uint32_t w, uint32_t h) {
    return {{w * h, w * (h >> 1), 0}, 32 * w, 16 * w, 2};
}

C2KynPlaneLayout bufferMap_420_BLKP_10(uint32_t w, uint32_t h) {
    const uint32_t y = w * h;
    const uint32_t ySize = Align(static_cast<uint32_t>(1.25 * static_cast<double>(y)), 512);
    const uint32_t uvSize = static_cast<uint32_t>(1.25 * static_cast<double>(y >> 1));
    return {{ySize, uvSize, 0}, 40 * w, 20 * w, 2};
}

C2KynPlaneLayout bufferMap_YCBCR_P010(uint32_t w, uint32_t h) {
    const uint32_t W = Align(w, 32);
    return {{2 * W * h, W * h, 0}, 2 * W, 2 * W, 2};
}

C2KynConvertMap::C2KynConvertMap() : mRows(std::begin(kRows), std::end(kRows)) {}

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

const char* C2KynConvertMap::nameOf(uint32_t key) const {
    const Row* row = findKey(key);
    return row ? row->name : "Unknown Pixel Format";
}

C2KynBufferMapFn C2KynConvertMap::layoutOf(uint32_t colorCode) const {
    for (const Row& row : mRows) {
        if (row.colorCode == colorCode) return row.layout;
    }
    return nullptr;
}

}  // namespace android
