// Types of the blit library's calls: colour codes, colour profiles, interlacing, secure mode and
// rectangles.
#pragma once

#include <stdint.h>

// Colour codes of pictures. Only the first group is converted by the host's blitter; a job with
// any other code fails.
enum PX_COLOR_ENUM : uint32_t {
    PX_COLOR_I420 = 0x6C0848,
    PX_COLOR_YV12 = 0x6C0868,
    PX_COLOR_NV12 = 0x4C084C,
    PX_COLOR_NV21 = 0x4C086C,
    PX_COLOR_RGBA8888 = 0x202022,  // bytes R, G, B, A
    PX_COLOR_BGRA8888 = 0x202002,  // bytes B, G, R, A
    PX_COLOR_RGB888 = 0x201821,    // bytes R, G, B
    PX_COLOR_RGB565 = 0x201000,    // 16-bit little-endian words, red in the top bits

    PX_COLOR_NV12_AFBC = 0x202C0C4C,
    PX_COLOR_RGBA8888_AFBC = 0x20202022,
    PX_COLOR_NV12_BLK = 0xCD004C,
    PX_COLOR_NV12_BLK_FCM = 0x1CD004C,
    PX_COLOR_NV12_UFO = 0x2CD004C,
    PX_COLOR_NV12_UFO_AUO = 0x6CD004C,
    PX_COLOR_NV12_BLK_10BIT_H = 0x10CD404C,
    PX_COLOR_NV12_UFO_10BIT_H = 0x12CD404C,
    PX_COLOR_NV12_BLK_10BIT_H_JUMP = 0x14CD404C,
    PX_COLOR_NV12_UFO_10BIT_H_JUMP = 0x16CD404C,
    PX_COLOR_NV12_BLK_10BIT_V = 0x18CD404C,
    PX_COLOR_NV12_UFO_10BIT_V = 0x1ACD404C,
    PX_COLOR_NV12_BLK_10BIT_V_JUMP = 0x1CCD404C,
    PX_COLOR_NV12_UFO_10BIT_V_JUMP = 0x1ECD404C,
    PX_COLOR_P010 = 0x84C104C,
};

// Colour space and range of YUV pictures.
enum PX_PROFILE_ENUM : uint32_t {
    PX_PROFILE_BT601 = 0,
    PX_PROFILE_BT709 = 1,
    PX_PROFILE_FULL_BT601 = 2,
    PX_PROFILE_BT2020 = 3,
    PX_PROFILE_FULL_BT709 = 4,
    PX_PROFILE_FULL_BT2020 = 5,
};

enum PxInterlaceFormat : uint32_t {
    PX_INTERLACE_NONE = 0,
    PX_INTERLACE_TOP_FIELD_FIRST = 1,
    PX_INTERLACE_BOTTOM_FIELD_FIRST = 2,
};

enum PxSecure : uint32_t {
    PX_SECURE_NONE = 0,
    PX_SECURE = 1,
};

// A rectangle in pixels, each coordinate with a sub-pixel part (always 0 here). A width or height
// of 0 means the whole picture.
struct PxRect {
    uint32_t x;
    uint32_t xSub;
    uint32_t y;
    uint32_t ySub;
    uint32_t w;
    uint32_t wSub;
    uint32_t h;
    uint32_t hSub;
};
