// Translation tables between the driver library's codes and the platform's values.
#include <gtest/gtest.h>

#include <vcodec/proprietary/ColorAspectProprietary.h>
#include <vcodec/proprietary/ProfileLevelProprietary.h>

namespace vcodec::proprietary {
namespace {

using Codes = std::vector<uint32_t>;
// The tables' answer for a code, value or format that has no entry.
constexpr uint32_t kInvalid = 0xFFFFFFFFu;

// One row for any of the four ProfileLevel maps, which share a signature. The argument is a driver
// code for the ToC2 maps and a platform value for the ToProprietary maps.
struct MapCase {
    const char* what;
    uint32_t (ProfileLevel::*map)(bool, uint32_t, uint32_t);
    bool encoder;
    uint32_t format;
    uint32_t argument;
    uint32_t expected;
};

// Profiles are given as single mask bits, such as 0x20, but levels as plain numbers, such as 22.
// Encoder and decoder have separate tables: H.263 baseline, 0x3000, goes back to 2 for the encoder
// and to 1 for the decoder. The decoder has two bits for that value, and the reverse map returns
// the smaller.
TEST(ProfileLevelTest, MapsBothWaysWithSmallestCodeWinningReverseTies) {
    const MapCase cases[] = {
            {"AVC high 10", &ProfileLevel::mapProfileToC2, true, 5, 0x20, 0x5007},
            {"AVC mask bit without a profile", &ProfileLevel::mapProfileToC2, true, 5, 0x40,
             kInvalid},
            {"format outside the tables", &ProfileLevel::mapProfileToC2, true, 0x100, 0x1,
             kInvalid},
            {"format outside the tables, level", &ProfileLevel::mapLevelToC2, true, 0x100, 2,
             kInvalid},
            {"HEVC main 6", &ProfileLevel::mapLevelToC2, true, 11, 22, 0x600A},
            {"MPEG-4 level 4a", &ProfileLevel::mapLevelToC2, true, 1, 24, 0x4007},
            {"decoder HEVC high 4", &ProfileLevel::mapLevelToC2, false, 0x200, 19, 0x6100},
            {"encoder H.263 baseline reverse", &ProfileLevel::mapProfileToProprietary, true, 4,
             0x3000, 2},
            {"decoder H.263 baseline reverse", &ProfileLevel::mapProfileToProprietary, false, 0x80,
             0x3000, 1},
            {"encoder H.263 has only level 10", &ProfileLevel::mapLevelToProprietary, true, 4,
             0x3001, kInvalid},
            {"AVC level 5.1 reverse", &ProfileLevel::mapLevelToProprietary, true, 5, 0x500F, 17},
            {"reverse in unknown format", &ProfileLevel::mapLevelToProprietary, false, 0x2000,
             0x5000, kInvalid},
    };
    for (const auto& c : cases) {
        // The inner parentheses are required, since a call binds tighter than the member pointer
        // operator.
        EXPECT_EQ((ProfileLevel::get().*c.map)(c.encoder, c.format, c.argument), c.expected)
                << c.what;
    }
}

// The profile flag picks the function and with it the meaning of argument: a mask of profile bits
// for constructProfile, the highest level code to include for constructLevel.
struct ListCase {
    const char* what;
    bool profile;
    bool encoder;
    uint32_t format;
    uint32_t argument;
    Codes expected;
};

// Lists follow the driver's codes, not the platform values: in the decoder's HEVC levels 0x6100
// comes before 0x6006, because it belongs to code 19. Mask bits without an entry add nothing, so
// the 12 bits of 0x1FFE give three profiles.
TEST(ProfileLevelTest, ConstructsListsInDriverOrder) {
    const ListCase cases[] = {
            {"encoder H.263 profiles, bits 1 to 12",
             true,
             true,
             4,
             0x1FFE,
             {0x3000, 0x3002, 0x3006}},
            {"decoder H.263 duplicates kept",
             true,
             false,
             0x80,
             0x1 | 0x4000 | 0x8000,
             {0x3000, 0x3000, 0x3001}},
            {"encoder H.263 levels", false, true, 4, 30, {0x3000}},
            {"decoder HEVC up to 20",
             false,
             false,
             0x200,
             20,
             {0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6100, 0x6006}},
            {"AVC stand-in mask", true, true, 5, 0x1 | 0x4 | 0x10, {0x5000, 0x5002, 0x5004}},
            {"VP8 has nothing", true, false, 0x40000, 0xFFFFFFFF, {}},
            {"VP8 levels", false, false, 0x40000, 40, {}},
            {"unknown format", false, true, 0x100, 17, {}},
            {"highest level 0xFFFFFFFF stops at the table's end",
             false,
             true,
             11,
             0xFFFFFFFF,
             {0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006, 0x6007, 0x6008, 0x600A}},
    };
    for (const auto& c : cases) {
        auto list = c.profile
                            ? ProfileLevel::get().constructProfile(c.encoder, c.format, c.argument)
                            : ProfileLevel::get().constructLevel(c.encoder, c.format, c.argument);
        // The result is dereferenced unchecked, so a format without entries must still give a
        // list, an empty one, and not null.
        EXPECT_EQ(*list, c.expected) << c.what;
    }
}

// The flag selects the encoder tables when true and the decoder tables when false, and an index
// means something only together with it. Pixel format 0x32315659 is index 5 for the encoder but 4
// for the decoder.
TEST(FormatTablesTest, MediaTypesAndPixelFormats) {
    EXPECT_EQ(queryMineTypeByIndex(false, 0x2000), "video/x-ms-wmv");
    EXPECT_EQ(queryMineTypeByIndex(true, 0x40), "");
    EXPECT_EQ(queryMineTypeByIndex(true, 11), "video/hevc");
    // VP8 has no encoder entry, while the decoder tables do know VP9 two lines down.
    EXPECT_EQ(queryIndexFromMine(true, "video/x-vnd.on2.vp8"), kInvalid);
    EXPECT_EQ(queryIndexFromMine(true, "video/3gpp"), 4u);
    EXPECT_EQ(queryIndexFromMine(false, "video/x-vnd.on2.vp9"), 0x200000u);
    // The same pixel format has an index for the decoder and none for the encoder.
    EXPECT_EQ(queryIndexFromFormat(false, 0x7F000001), 2u);
    EXPECT_EQ(queryIndexFromFormat(true, 0x7F000001), kInvalid);
    EXPECT_EQ(queryIndexFromFormat(true, 0x32315659), 5u);
    EXPECT_EQ(queryFormatTypeByIndex(true, 6), 0x1000u);
    EXPECT_EQ(queryFormatTypeByIndex(false, 4), 0x32315659u);
    EXPECT_EQ(queryFormatTypeByIndex(true, 9), kInvalid);
}

// Driver and platform numbers differ even where both are small: range code 0 becomes 2, while
// platform range 0 has no driver code at all. The platform's "other", 0xFF, goes back to 0 for
// primaries, matrix and transfer, but is invalid for range.
TEST(ColourTablesTest, ForwardAndReverse) {
    struct Case {
        const char* what;
        // A plain function pointer is enough here, as the colour maps are free functions that need
        // no encoder flag or format.
        uint32_t (*map)(uint32_t);
        uint32_t argument;
        uint32_t expected;
    } cases[] = {
            {"range limited", mapRangeToC2, 0, 2},
            {"range full", mapRangeToC2, 1, 1},
            {"range unspecified has no code", mapRangeToProprietary, 0, kInvalid},
            {"range other has no code", mapRangeToProprietary, 0xFF, kInvalid},
            {"range full reverse", mapRangeToProprietary, 1, 1},
            {"primaries BT601 525 reverse", mapPrimariesToProprietary, 4, 6},
            {"primaries RP431 has no code", mapPrimariesToProprietary, 7, kInvalid},
            {"primaries other reverse", mapPrimariesToProprietary, 0xFF, 0},
            {"primaries 10 has no row", mapPrimariesToC2, 10, kInvalid},
            {"matrix BT601 reverse", mapMatrixToProprietary, 3, 5},
            {"matrix other reverse", mapMatrixToProprietary, 0xFF, 0},
            {"matrix BT2020 constant", mapMatrixToC2, 10, 6},
            {"transfer 170M reverse", mapTransferToProprietary, 3, 1},
            {"transfer other reverse", mapTransferToProprietary, 0xFF, 0},
            {"transfer HLG", mapTransferToC2, 18, 7},
            {"transfer 19 has no row", mapTransferToC2, 19, kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(c.map(c.argument), c.expected) << c.what;
}

}  // namespace
}  // namespace vcodec::proprietary
