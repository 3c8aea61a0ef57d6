// The maker's private pixel formats, beside the platform's in <system/graphics.h>: block
// (tiled) and compressed layouts of the video hardware and a few YUV orders of its own. A leaf of
// its own, so that the component framework and the codec engines name them alike.
#pragma once

#include <stdint.h>

enum : uint32_t {
    HAL_PIXEL_FORMAT_YUV_PRIVATE = 0x32315679,
    HAL_PIXEL_FORMAT_I420 = 0x32315669,
    HAL_PIXEL_FORMAT_NV12 = 0x1000,
    HAL_PIXEL_FORMAT_IMG1_BGRX_8888 = 0x101,
    HAL_PIXEL_FORMAT_UFO = 0x10F,
    HAL_PIXEL_FORMAT_NV12_BLK = 0x7F000001,
    HAL_PIXEL_FORMAT_NV12_BLK_FCM = 0x7F000002,
    HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H = 0x7F000004,
    HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V = 0x7F000005,
    HAL_PIXEL_FORMAT_UFO_10BIT_H = 0x7F000006,
    HAL_PIXEL_FORMAT_UFO_10BIT_V = 0x7F000007,
    HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H_JUMP = 0x7F000008,
    HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V_JUMP = 0x7F000009,
    HAL_PIXEL_FORMAT_UFO_10BIT_H_JUMP = 0x7F00000A,
    HAL_PIXEL_FORMAT_UFO_10BIT_V_JUMP = 0x7F00000B,

    // Set on a format whose buffer holds compressed (AFBC) data.
    HAL_PIXEL_FORMAT_COMPRESSED_FLAG = 0x80000000,
    HAL_PIXEL_FORMAT_NV12_AFBC = HAL_PIXEL_FORMAT_COMPRESSED_FLAG | HAL_PIXEL_FORMAT_NV12,
    HAL_PIXEL_FORMAT_RGBA_8888_AFBC = HAL_PIXEL_FORMAT_COMPRESSED_FLAG | 0x1,
};
