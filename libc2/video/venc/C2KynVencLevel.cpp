#define LOG_TAG "C2KynVenc"

#include "C2KynVencLevel.h"

#include <inttypes.h>

#include <algorithm>
#include <limits>

#include <C2Config.h>
#include <log/log.h>

#define LEVELLOGD(fmt, ...)                                                              \
    do {                                                                                 \
        if (mLogLevel >= 2) ALOGD("[0x%lX] " fmt, (unsigned long)mOwner, ##__VA_ARGS__); \
    } while (0)

namespace android {
namespace {

// Limits of the H.264 levels; the side limit is the frame-dimension limit, sqrt(8 x frame size).
struct AvcLimits {
    int64_t macroblocksPerSecond;
    int64_t frameMacroblocks;
    int64_t sideMacroblocks;
    int64_t bitrateUnits;  // in units of the profile's bitrate factor
    uint32_t level;
};

constexpr AvcLimits kAvcLevels[] = {
        {1485, 99, 28, 64, C2Config::LEVEL_AVC_1},
        {1485, 99, 28, 128, C2Config::LEVEL_AVC_1B},
        {3000, 396, 56, 192, C2Config::LEVEL_AVC_1_1},
        {6000, 396, 56, 384, C2Config::LEVEL_AVC_1_2},
        {11880, 396, 56, 768, C2Config::LEVEL_AVC_1_3},
        {11880, 396, 56, 2000, C2Config::LEVEL_AVC_2},
        {19800, 792, 79, 4000, C2Config::LEVEL_AVC_2_1},
        {20250, 1620, 113, 4000, C2Config::LEVEL_AVC_2_2},
        {40500, 1620, 113, 10000, C2Config::LEVEL_AVC_3},
        {108000, 3600, 169, 14000, C2Config::LEVEL_AVC_3_1},
        {216000, 5120, 202, 20000, C2Config::LEVEL_AVC_3_2},
        {245760, 8192, 256, 20000, C2Config::LEVEL_AVC_4},
        {245760, 8192, 256, 50000, C2Config::LEVEL_AVC_4_1},
        {522240, 8704, 263, 50000, C2Config::LEVEL_AVC_4_2},
        {589824, 22080, 420, 135000, C2Config::LEVEL_AVC_5},
        {983040, 36864, 543, 240000, C2Config::LEVEL_AVC_5_1},
        {2073600, 36864, 543, 240000, C2Config::LEVEL_AVC_5_2},
        {4177920, 139264, 1055, 240000, C2Config::LEVEL_AVC_6},
        {8355840, 139264, 1055, 480000, C2Config::LEVEL_AVC_6_1},
        {16711680, 139264, 1055, 800000, C2Config::LEVEL_AVC_6_2},
};

// Limits of the H.265 levels with the Main-tier bitrates; from level 4 on the answer is the
// High-tier level value.
struct HevcLimits {
    uint32_t level;
    uint64_t lumaSamplesPerSecond;
    uint64_t lumaPictureSize;
    uint64_t bitrate;
};

constexpr HevcLimits kHevcLevels[] = {
        {C2Config::LEVEL_HEVC_MAIN_1, 552960, 36864, 128000},
        {C2Config::LEVEL_HEVC_MAIN_2, 3686400, 122880, 1500000},
        {C2Config::LEVEL_HEVC_MAIN_2_1, 7372800, 245760, 3000000},
        {C2Config::LEVEL_HEVC_MAIN_3, 16588800, 552960, 6000000},
        {C2Config::LEVEL_HEVC_MAIN_3_1, 33177600, 983040, 10000000},
        {C2Config::LEVEL_HEVC_HIGH_4, 66846720, 2228224, 12000000},
        {C2Config::LEVEL_HEVC_HIGH_4_1, 133693440, 2228224, 20000000},
        {C2Config::LEVEL_HEVC_HIGH_5, 267386880, 8912896, 25000000},
        {C2Config::LEVEL_HEVC_HIGH_5_1, 534773760, 8912896, 40000000},
        {C2Config::LEVEL_HEVC_HIGH_5_2, 1069547520, 8912896, 60000000},
        {C2Config::LEVEL_HEVC_HIGH_6, 1069547520, 35651584, 60000000},
        {C2Config::LEVEL_HEVC_HIGH_6_1, 2139095040, 35651584, 120000000},
        {C2Config::LEVEL_HEVC_HIGH_6_2, 4278190080, 35651584, 240000000},
};

int64_t AvcBitrateFactor(int32_t profile) {
    switch (profile) {
        case C2Config::PROFILE_AVC_HIGH:
        case C2Config::PROFILE_AVC_CONSTRAINED_HIGH: return 1250;
        case C2Config::PROFILE_AVC_HIGH_10: return 3000;
        default:  // Progressive High included: 1000 errs toward the higher level
            return 1000;
    }
}

// a x b, or the largest value when that does not fit: a rate too large for 64 bits fits no level.
template <typename T>
T SaturatingProduct(T a, T b) {
    T product;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<T>::max() : product;
}

// The cap; 0 (an engine that lists no level) caps nothing.
uint32_t Capped(uint32_t level, uint32_t maxLevel) {
    return maxLevel == 0 ? level : std::min(level, maxLevel);
}

}  // namespace

uint32_t C2KynVencLevel::getAVCLevel(int32_t width, int32_t height, int32_t fps, int32_t bitrate,
                                     int32_t profile, uint32_t maxLevel) const {
    // 64-bit arithmetic: large bitrates and frame rates must not overflow.
    const int64_t factor = AvcBitrateFactor(profile);
    const int64_t units =
            bitrate >= 0 ? (int64_t{bitrate} + factor - 1) / factor : bitrate / factor;
    const int64_t mbW = (int64_t{width} + 15) / 16;
    const int64_t mbH = (int64_t{height} + 15) / 16;
    const int64_t frame = mbW * mbH;
    const int64_t rate = SaturatingProduct<int64_t>(frame, fps);
    const int64_t side = std::max(mbW, mbH);
    LEVELLOGD("getAVCLevel: w:%" PRId64 " h:%" PRId64 " fps:%d mbs:%" PRId64 " maxD:%" PRId64, mbW,
              mbH, fps, frame, side);

    // Above every row: the cap, or with no cap the highest level there is.
    uint32_t level = maxLevel != 0 ? maxLevel : std::end(kAvcLevels)[-1].level;
    for (const AvcLimits& row : kAvcLevels) {
        if (rate <= row.macroblocksPerSecond && frame <= row.frameMacroblocks &&
            side <= row.sideMacroblocks && units <= row.bitrateUnits) {
            level = row.level;
            break;
        }
    }
    LEVELLOGD("getAVCLevel: derived level value %d, max supported value %u\n", level, maxLevel);
    return Capped(level, maxLevel);
}

uint32_t C2KynVencLevel::getHEVCLevel(int32_t width, int32_t height, int32_t fps, int32_t bitrate,
                                      uint32_t maxLevel) const {
    // Sizes, rates and bitrate compare as unsigned 64-bit numbers, so a negative value
    // (sign-extended) fits no row.
    const uint64_t samples = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    const uint64_t samplesPerSecond =
            SaturatingProduct<uint64_t>(samples, static_cast<uint64_t>(int64_t{fps}));
    const uint64_t bits = static_cast<uint64_t>(int64_t{bitrate});
    LEVELLOGD("getHEVCLevel: w:%d h:%d fps:%d samples:%" PRIu64 " samplesPerSec:%" PRIu64
              " bitrate:%d",
              width, height, fps, samples, samplesPerSecond, bitrate);

    uint32_t level = maxLevel != 0 ? maxLevel : std::end(kHevcLevels)[-1].level;
    for (const HevcLimits& row : kHevcLevels) {
        if (samplesPerSecond <= row.lumaSamplesPerSecond && samples <= row.lumaPictureSize &&
            bits <= row.bitrate) {
            level = row.level;
            break;
        }
    }
    LEVELLOGD("getHEVCLevel: derived level value %d, max supported value %u\n", level, maxLevel);
    return Capped(level, maxLevel);
}

}  // namespace android
