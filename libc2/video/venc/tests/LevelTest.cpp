// The encoder's own level choice for AVC and HEVC streams.
#include <stdint.h>

#include <gtest/gtest.h>

#include <C2Config.h>
#include <testsupport/LogCapture.h>

#include "C2KynVencLevel.h"

namespace android {
namespace {

// Runs tables of streams through the level calculation and compares the result with the first
// level whose limits hold the stream, lowered to a cap when one is given. The calculation needs no
// codec: the object is built from an owner pointer, used to mark log lines, and a log level. The
// last test checks the logged intermediate values, which show how size and rate are counted for
// each codec.
constexpr int32_t kMax = INT32_MAX;

// Rows are filled by position. The cap and the result are C2Config level values, and a cap of 0
// means no cap.
struct AvcCase {
    int32_t width, height, fps, bitrate, profile;
    uint32_t maxLevel, expected;
};

TEST(LevelTest, AvcLevelIsTheFirstRowTheStreamFitsCapped) {
    const C2KynVencLevel levels(nullptr, 0);
    // In the first row 1920x1080 is 120 x 68 macroblocks, as 1080 / 16 = 67.5 rounds up. That
    // makes 8160 per frame and 244800 per second at 30 fps, which fits level 4. At 60 fps it is
    // 489600, which needs 4.2 unless the cap 0x500B lowers it to 4. With kMax the frame alone has
    // about 2^54 macroblocks, so multiplying by the rate would wrap a 64-bit product.
    const AvcCase cases[] = {
            {1920, 1080, 30, 10000000, C2Config::PROFILE_AVC_HIGH, 0x5013, C2Config::LEVEL_AVC_4},
            {1920, 1080, 30, 10000000, C2Config::PROFILE_AVC_PROGRESSIVE_HIGH, 0x5013,
             C2Config::LEVEL_AVC_4},
            {1280, 720, 30, 4000000, C2Config::PROFILE_AVC_BASELINE, 0x5013,
             C2Config::LEVEL_AVC_3_1},
            {176, 144, 15, 64000, C2Config::PROFILE_AVC_BASELINE, 0x5013, C2Config::LEVEL_AVC_1},
            // Bitrate units round up: one bit more than level 1 allows needs level 1b.
            {176, 144, 15, 64001, C2Config::PROFILE_AVC_BASELINE, 0x5013, C2Config::LEVEL_AVC_1B},
            {1920, 1080, 60, 20000000, C2Config::PROFILE_AVC_MAIN, 0x500D, C2Config::LEVEL_AVC_4_2},
            {1920, 1080, 60, 20000000, C2Config::PROFILE_AVC_MAIN, 0x500B, C2Config::LEVEL_AVC_4},
            // The profile's bitrate factor: 60 Mbit/s is 20000 units of High 10, 48000 of High.
            {1920, 1080, 30, 60000000, C2Config::PROFILE_AVC_HIGH_10, 0x5013,
             C2Config::LEVEL_AVC_4},
            {1920, 1080, 30, 60000000, C2Config::PROFILE_AVC_HIGH, 0x5013, C2Config::LEVEL_AVC_4_1},
            // A small but wide picture is held to the frame-side limit.
            {4096, 16, 30, 64000, C2Config::PROFILE_AVC_BASELINE, 0x5013, C2Config::LEVEL_AVC_4},
            // Above every row: the cap, or with no cap (0) the highest level.
            {8192, 8192, 30, 10000000, C2Config::PROFILE_AVC_HIGH, 0x500E, C2Config::LEVEL_AVC_5},
            {8192, 8192, 30, 10000000, C2Config::PROFILE_AVC_HIGH, 0, C2Config::LEVEL_AVC_6_2},
            {1920, 1080, 30, 10000000, C2Config::PROFILE_AVC_HIGH, 0, C2Config::LEVEL_AVC_4},
            // Extreme values neither overflow nor fit.
            {kMax, kMax, kMax, kMax, C2Config::PROFILE_AVC_HIGH, 0x5010, C2Config::LEVEL_AVC_5_2},
            {1920, 1080, kMax, kMax, C2Config::PROFILE_AVC_BASELINE, 0, C2Config::LEVEL_AVC_6_2},
    };
    for (const AvcCase& c : cases) {
        // std::hex stays in force once set, so the decimal values are printed first. EXPECT lets
        // the remaining rows run after a mismatch.
        EXPECT_EQ(c.expected,
                  levels.getAVCLevel(c.width, c.height, c.fps, c.bitrate, c.profile, c.maxLevel))
                << c.width << "x" << c.height << "@" << c.fps << " " << c.bitrate
                << " bit/s profile 0x" << std::hex << c.profile << " cap 0x" << c.maxLevel;
    }
}

// Has no profile, since the HEVC calculation does not take one.
struct HevcCase {
    int32_t width, height, fps, bitrate;
    uint32_t maxLevel, expected;
};

TEST(LevelTest, HevcLevelIsTheFirstRowTheStreamFitsCapped) {
    const C2KynVencLevel levels(nullptr, 0);
    // The cap is a plain numeric minimum. 1080p at 30 fps derives High 4, 0x6100, and a cap of
    // 0x6008 is smaller, so the result is Main 5.1, a higher level number in the lower tier. Small
    // streams get Main levels even under a High cap, because the High tier starts at level 4.
    const HevcCase cases[] = {
            {1920, 1080, 30, 10000000, 0x6107, C2Config::LEVEL_HEVC_HIGH_4},
            {1920, 1080, 30, 15000000, 0x6107, C2Config::LEVEL_HEVC_HIGH_4_1},
            // A Main-tier cap is numerically below every High-tier level.
            {1920, 1080, 30, 10000000, 0x6008, C2Config::LEVEL_HEVC_MAIN_5_1},
            {3840, 2160, 30, 40000000, 0x6107, C2Config::LEVEL_HEVC_HIGH_5_1},
            {176, 144, 15, 64000, 0x6107, C2Config::LEVEL_HEVC_MAIN_1},
            {1280, 720, 30, 4000000, 0x6107, C2Config::LEVEL_HEVC_MAIN_3_1},
            {8192, 8192, 30, 10000000, 0x6105, C2Config::LEVEL_HEVC_HIGH_6},
            {8192, 8192, 30, 10000000, 0, C2Config::LEVEL_HEVC_HIGH_6_2},
            {1920, 1080, 30, 10000000, 0, C2Config::LEVEL_HEVC_HIGH_4},
            // A negative bitrate compares as a huge unsigned one.
            {176, 144, 15, -1, 0x6104, C2Config::LEVEL_HEVC_HIGH_5_2},
            {kMax, kMax, kMax, kMax, 0x6103, C2Config::LEVEL_HEVC_HIGH_5_1},
            {1920, 1080, kMax, 10000000, 0, C2Config::LEVEL_HEVC_HIGH_6_2},
    };
    for (const HevcCase& c : cases) {
        EXPECT_EQ(c.expected, levels.getHEVCLevel(c.width, c.height, c.fps, c.bitrate, c.maxLevel))
                << c.width << "x" << c.height << "@" << c.fps << " " << c.bitrate << " bit/s cap 0x"
                << std::hex << c.maxLevel;
    }
}

TEST(LevelTest, DerivationIsLoggedFromLevelTwoWithTheOwnersAddress) {
    // Only the address of this variable matters; it has to appear in the log prefix.
    const int owner = 0;
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "[0x%lX] ", (unsigned long)&owner);
    kyn::test::LogCapture log;
    C2KynVencLevel(&owner, 1).getAVCLevel(176, 144, 15, 64000, 0, 0x5013);
    // Checked before the calls at level 2, because the same capture goes on collecting their
    // lines.
    EXPECT_TRUE(log.find("getAVCLevel", "C2KynVenc").empty());

    C2KynVencLevel(&owner, 2).getAVCLevel(176, 144, 15, 64000, 0, 0x5013);
    C2KynVencLevel(&owner, 2).getHEVCLevel(176, 144, 15, 64000, 0x6107);
    // AVC sizes are logged in macroblocks: 176 / 16 = 11 and 144 / 16 = 9, so 99 per frame, with
    // 11 as the longer side.
    EXPECT_TRUE(log.contains(std::string(prefix) + "getAVCLevel: w:11 h:9 fps:15 mbs:99 maxD:11",
                             "C2KynVenc"));
    // Levels are logged in decimal: 20480 is 0x5000, AVC level 1, and 20499 is the cap 0x5013.
    EXPECT_TRUE(log.contains("getAVCLevel: derived level value 20480, max supported value 20499"));
    // HEVC counts samples instead: 176 x 144 = 25344 per frame, times 15 is 380160 per second.
    EXPECT_TRUE(log.contains(std::string(prefix) +
                             "getHEVCLevel: w:176 h:144 fps:15 samples:25344 samplesPerSec:380160 "
                             "bitrate:64000"));
    // 24576 is 0x6000, HEVC Main level 1, and 24839 is the cap 0x6107.
    EXPECT_TRUE(log.contains("getHEVCLevel: derived level value 24576, max supported value 24839"));
}

}  // namespace
}  // namespace android
