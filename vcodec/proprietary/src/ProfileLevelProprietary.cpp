// Profile, level, media-type and pixel-format tables of the driver library.
#include <vcodec/proprietary/ProfileLevelProprietary.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <KynPixelFormat.h>
#include <system/graphics.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {
namespace {

using Row = std::pair<uint32_t, uint32_t>;

// The first row of a driver code wins.
ProfileLevel::Table build(std::initializer_list<Row> rows) {
    ProfileLevel::Table table;
    for (const auto& row : rows) table.emplace(row.first, row.second);
    return table;
}

// Platform values.
enum : uint32_t {
    // A name without a number takes the one before it plus 1, so PROFILE_MP2V_HIGH is 0x1004.
    // Inserting a name shifts those after it, up to the next explicit number.
    PROFILE_MP2V_SIMPLE = 0x1000,
    PROFILE_MP2V_MAIN,
    PROFILE_MP2V_SNR_SCALABLE,
    PROFILE_MP2V_SPATIALLY_SCALABLE,
    PROFILE_MP2V_HIGH,
    // This run ends with PROFILE_H263_HIGH_LATENCY at 0x3008, directly below PROFILE_MP4V_SIMPLE
    // at 0x3009; one more name here would collide with it.
    PROFILE_H263_BASELINE = 0x3000,
    PROFILE_H263_H320,
    PROFILE_H263_V1BC,
    PROFILE_H263_ISWV2,
    PROFILE_H263_ISWV3,
    PROFILE_H263_HIGH_COMPRESSION,
    PROFILE_H263_INTERNET,
    PROFILE_H263_INTERLACE,
    PROFILE_H263_HIGH_LATENCY,
    PROFILE_MP4V_SIMPLE = 0x3009,
    PROFILE_MP4V_ADVANCED_SIMPLE = 0x3014,
    PROFILE_AVC_BASELINE = 0x5000,
    PROFILE_AVC_CONSTRAINED_BASELINE,
    PROFILE_AVC_MAIN,
    PROFILE_AVC_EXTENDED,
    PROFILE_AVC_HIGH,
    // Needs its explicit number: counting on from PROFILE_AVC_HIGH would give 0x5005.
    PROFILE_AVC_HIGH_10 = 0x5007,
    PROFILE_HEVC_MAIN = 0x6000,
    PROFILE_HEVC_MAIN_10,
    PROFILE_HEVC_MAIN_STILL,
    PROFILE_VP9_0 = 0x7000,
    PROFILE_VP9_1,
    PROFILE_VP9_2,
    PROFILE_VP9_3,
};

// These numbers are also the keys of the encoder's profile and level maps, so a media type added
// here needs a row there too. The decoder numbers its formats separately: video/avc is 5 here and
// 0x100 there.
const std::map<std::string, uint32_t>& encoderMediaTypes() {
    static const std::map<std::string, uint32_t> table{
            {"video/mp4v-es", 1}, {"video/3gpp", 4}, {"video/avc", 5}, {"video/hevc", 11}};
    return table;
}
// The numbers mean something only together with the direction: 5 is YV12 for the encoder but NV12
// for the decoder.
const std::map<uint32_t, uint32_t>& encoderPixelFormats() {
    static const std::map<uint32_t, uint32_t> table{{HAL_PIXEL_FORMAT_YV12, 5},
                                                    {HAL_PIXEL_FORMAT_YCBCR_420_888, 3},
                                                    {HAL_PIXEL_FORMAT_YCRCB_420_SP, 7},
                                                    {HAL_PIXEL_FORMAT_NV12, 6}};
    return table;
}
// Each format is a single bit here, unlike the encoder's small numbers. video/x-ms-wmv has no
// entry in the decoder's profile and level maps, so look-ups for 0x2000 answer invalid or an empty
// list.
const std::map<std::string, uint32_t>& decoderMediaTypes() {
    static const std::map<std::string, uint32_t> table{{"video/mp4v-es", 0x40},
                                                       {"video/3gpp", 0x80},
                                                       {"video/avc", 0x100},
                                                       {"video/hevc", 0x200},
                                                       {"video/x-vnd.on2.vp8", 0x40000},
                                                       {"video/x-vnd.on2.vp9", 0x200000},
                                                       {"video/mpeg2", 0x20},
                                                       {"video/x-ms-wmv", 0x2000}};
    return table;
}
const std::map<uint32_t, uint32_t>& decoderPixelFormats() {
    static const std::map<uint32_t, uint32_t> table{
            {HAL_PIXEL_FORMAT_YV12, 4}, {HAL_PIXEL_FORMAT_NV12, 5}, {HAL_PIXEL_FORMAT_NV12_BLK, 2}};
    return table;
}

// Built in this order at load, after the profile and level object.
[[maybe_unused]] const bool kTablesBuilt =
        (ProfileLevel::get(), encoderMediaTypes(), encoderPixelFormats(), decoderMediaTypes(),
         decoderPixelFormats(), true);

}  // namespace

// The static is initialised once even if several threads arrive together. The object is never
// deleted, so no destructor at exit can pull the tables from under a reader.
ProfileLevel& ProfileLevel::get() {
    static ProfileLevel* instance = new ProfileLevel();  // read by any thread until exit
    return *instance;
}

// Fills the tables per codec first and then the four maps that lead from a video format to its
// table. Those maps hold pointers to members of this object, so a copied or moved object would
// still point into the old one.
ProfileLevel::ProfileLevel() {
    mLogger.setTag("ProfileLevel");
    mEncMpeg4Profiles =
            build({{0x4000, PROFILE_MP4V_SIMPLE}, {0x8000, PROFILE_MP4V_ADVANCED_SIMPLE}});
    mEncMpeg4Levels = build({{1, 0x4000},
                             {2, 0x4002},
                             {7, 0x4003},
                             {10, 0x4004},
                             {13, 0x4006},
                             {16, 0x4008},
                             {24, 0x4007}});
    // The values repeat at the end: 0x2 and 0xB both stand for PROFILE_H263_BASELINE, and 0x3 and
    // 0xC both for PROFILE_H263_H320. Mapping back gives the smaller code, 0x2 or 0x3.
    mEncH263Profiles = build({{0x2, PROFILE_H263_BASELINE},
                              {0x3, PROFILE_H263_H320},
                              {0x4, PROFILE_H263_V1BC},
                              {0x5, PROFILE_H263_ISWV2},
                              {0x6, PROFILE_H263_ISWV3},
                              {0x7, PROFILE_H263_HIGH_COMPRESSION},
                              {0x8, PROFILE_H263_INTERNET},
                              {0x9, PROFILE_H263_INTERLACE},
                              {0xA, PROFILE_H263_HIGH_LATENCY},
                              {0xB, PROFILE_H263_BASELINE},
                              {0xC, PROFILE_H263_H320}});
    // The only code is 0, which is why constructLevel has to start its walk at 0. The walk also
    // ends there, so the list is the single value 0x3000 whatever highest level is reported.
    mEncH263Levels = build({{0, 0x3000}});
    // One bit per profile, the form constructProfile takes apart: the mask 0x15 yields baseline,
    // main and high.
    mEncAvcProfiles = build({{0x1, PROFILE_AVC_BASELINE},
                             {0x2, PROFILE_AVC_CONSTRAINED_BASELINE},
                             {0x4, PROFILE_AVC_MAIN},
                             {0x8, PROFILE_AVC_EXTENDED},
                             {0x10, PROFILE_AVC_HIGH},
                             {0x20, PROFILE_AVC_HIGH_10}});
    // The codes run without gaps from 2 to 17. Codes 0 and 1 have no row and map to invalid, so a
    // highest level of 4 lists 0x5000, 0x5001 and 0x5002.
    mEncAvcLevels = build({{2, 0x5000},
                           {3, 0x5001},
                           {4, 0x5002},
                           {5, 0x5003},
                           {6, 0x5004},
                           {7, 0x5005},
                           {8, 0x5006},
                           {9, 0x5007},
                           {10, 0x5008},
                           {11, 0x5009},
                           {12, 0x500A},
                           {13, 0x500B},
                           {14, 0x500C},
                           {15, 0x500D},
                           {16, 0x500E},
                           {17, 0x500F}});
    // The same profile has another code in the decoder's table: main is 0x4 here and 0x1 there,
    // where 0x4 has no row at all. A code must be looked up with the direction it came from.
    mEncHevcProfiles = build({{0x4, PROFILE_HEVC_MAIN}});
    // There is no row for 0x6009, so asking for the driver code of that level answers invalid.
    mEncHevcLevels = build({{2, 0x6000},
                            {7, 0x6001},
                            {8, 0x6002},
                            {10, 0x6003},
                            {11, 0x6004},
                            {13, 0x6005},
                            {14, 0x6006},
                            {16, 0x6007},
                            {17, 0x6008},
                            {22, 0x600A}});

    // A copy by value, so it must come after the encoder's table has been filled; earlier it would
    // copy an empty table.
    mDecMpeg4Profiles = mEncMpeg4Profiles;
    // Level codes are not shared between the directions even where the profiles are: 13 is 0x4004
    // here but 0x4006 for the encoder.
    mDecMpeg4Levels = build({{1, 0x4000},
                             {2, 0x4002},
                             {8, 0x4003},
                             {13, 0x4004},
                             {18, 0x4006},
                             {23, 0x4008},
                             {29, 0x4009}});
    // Unlike the encoder's codes, each of these is a single bit. 0x1 and 0x4000 both stand for the
    // baseline profile, so a mask with both bits lists it twice, and mapping it back gives 0x1.
    mDecH263Profiles = build({{0x1, PROFILE_H263_BASELINE},
                              {0x2, PROFILE_H263_H320},
                              {0x4, PROFILE_H263_V1BC},
                              {0x8, PROFILE_H263_ISWV2},
                              {0x10, PROFILE_H263_ISWV3},
                              {0x20, PROFILE_H263_HIGH_COMPRESSION},
                              {0x40, PROFILE_H263_INTERNET},
                              {0x80, PROFILE_H263_INTERLACE},
                              {0x100, PROFILE_H263_HIGH_LATENCY},
                              {0x4000, PROFILE_H263_BASELINE},
                              {0x8000, PROFILE_H263_H320}});
    // The gaps between codes are skipped when a list is made: a highest level of 10 gives the
    // values for 1, 2, 4 and 8, that is 0x3000 to 0x3003.
    mDecH263Levels = build({{1, 0x3000},
                            {2, 0x3001},
                            {4, 0x3002},
                            {8, 0x3003},
                            {13, 0x3004},
                            {15, 0x3005},
                            {18, 0x3006},
                            {23, 0x3007}});
    mDecMpeg2Profiles = build({{0x200, PROFILE_MP2V_SIMPLE},
                               {0x400, PROFILE_MP2V_MAIN},
                               {0x800, PROFILE_MP2V_SNR_SCALABLE},
                               {0x1000, PROFILE_MP2V_SPATIALLY_SCALABLE},
                               {0x2000, PROFILE_MP2V_HIGH}});
    // The codes begin at 35, so a highest level below that gives an empty list, and 36 gives
    // 0x1000 and 0x1001.
    mDecMpeg2Levels = build({{35, 0x1000}, {36, 0x1001}, {37, 0x1002}, {38, 0x1003}});
    // The profile codes are the encoder's, but the level codes below are not: 4 is 0x5001 here and
    // 0x5002 for the encoder.
    mDecAvcProfiles = mEncAvcProfiles;
    mDecAvcLevels = build({{2, 0x5000},
                           {4, 0x5001},
                           {5, 0x5002},
                           {6, 0x5003},
                           {7, 0x5004},
                           {8, 0x5005},
                           {10, 0x5006},
                           {12, 0x5007},
                           {13, 0x5008},
                           {15, 0x5009},
                           {17, 0x500A},
                           {18, 0x500B},
                           {20, 0x500C},
                           {22, 0x500D},
                           {23, 0x500E},
                           {25, 0x500F}});
    mDecHevcProfiles = build({{0x1, PROFILE_HEVC_MAIN},
                              {0x2, PROFILE_HEVC_MAIN_10},
                              {0x8, PROFILE_HEVC_MAIN_STILL}});
    // The 0x60xx and 0x61xx values have interleaved codes, and the table sorts by code, not in the
    // order written here. A highest level of 21 therefore lists 0x6000 to 0x6005, then 0x6100,
    // 0x6006 and 0x6101, so a reader of the list must not expect rising values.
    mDecHevcLevels = build({{2, 0x6000},  {8, 0x6001},  {10, 0x6002}, {13, 0x6003}, {15, 0x6004},
                            {18, 0x6005}, {20, 0x6006}, {23, 0x6007}, {25, 0x6008}, {27, 0x6009},
                            {29, 0x600A}, {31, 0x600B}, {33, 0x600C}, {19, 0x6100}, {21, 0x6101},
                            {24, 0x6102}, {26, 0x6103}, {28, 0x6104}, {30, 0x6105}, {32, 0x6106},
                            {34, 0x6107}});
    mDecVp9Profiles = build({{0x1, PROFILE_VP9_0},
                             {0x2, PROFILE_VP9_1},
                             {0x4, PROFILE_VP9_2},
                             {0x8, PROFILE_VP9_3}});
    mDecVp9Levels = build({{2, 0x7000},
                           {5, 0x7001},
                           {8, 0x7002},
                           {10, 0x7003},
                           {13, 0x7004},
                           {15, 0x7005},
                           {18, 0x7006},
                           {20, 0x7007},
                           {23, 0x7008},
                           {25, 0x7009},
                           {27, 0x700A},
                           {29, 0x700B},
                           {31, 0x700C},
                           {33, 0x700D}});

    // The keys must equal the numbers in encoderMediaTypes, since the same video format number is
    // used for both.
    mEncProfiles = std::make_shared<FormatTable>(FormatTable{{1, &mEncMpeg4Profiles},
                                                             {4, &mEncH263Profiles},
                                                             {5, &mEncAvcProfiles},
                                                             {11, &mEncHevcProfiles}});
    mEncLevels = std::make_shared<FormatTable>(FormatTable{{1, &mEncMpeg4Levels},
                                                           {4, &mEncH263Levels},
                                                           {5, &mEncAvcLevels},
                                                           {11, &mEncHevcLevels}});
    // The VP8 tables get no rows in this constructor, yet are entered so that the format is known;
    // a look-up in an empty table ends in invalid.
    mDecProfiles = std::make_shared<FormatTable>(FormatTable{{0x40, &mDecMpeg4Profiles},
                                                             {0x80, &mDecH263Profiles},
                                                             {0x100, &mDecAvcProfiles},
                                                             {0x200, &mDecHevcProfiles},
                                                             {0x40000, &mDecVp8Profiles},
                                                             {0x200000, &mDecVp9Profiles},
                                                             {0x20, &mDecMpeg2Profiles}});
    mDecLevels = std::make_shared<FormatTable>(FormatTable{{0x40, &mDecMpeg4Levels},
                                                           {0x80, &mDecH263Levels},
                                                           {0x100, &mDecAvcLevels},
                                                           {0x200, &mDecHevcLevels},
                                                           {0x40000, &mDecVp8Levels},
                                                           {0x200000, &mDecVp9Levels},
                                                           {0x20, &mDecMpeg2Levels}});
}

const ProfileLevel::Table* ProfileLevel::tableOf(const std::shared_ptr<FormatTable>& formats,
                                                 uint32_t videoFormat) const {
    // An unknown format gives null, which each caller has to test before using the table.
    auto it = formats->find(videoFormat);
    return it == formats->end() ? nullptr : it->second;
}

// Looks a driver code up in the table of its format. An unknown format and an unknown code both
// answer invalid, and only a hit is logged; the last argument is nothing but text for that log
// line.
uint32_t ProfileLevel::toC2(const std::shared_ptr<FormatTable>& formats, uint32_t videoFormat,
                            uint32_t code, const char* what) {
    // The parameter is a reference to a member pointer, so this copy keeps the map alive for the
    // length of the look-up.
    auto keep = formats;
    const Table* table = tableOf(keep, videoFormat);
    if (!table) return invalid;
    auto it = table->find(code);
    if (it == table->end()) return invalid;
    VLOGD << "index:" << videoFormat << what << std::hex << code << ":" << it->second << std::endl;
    return it->second;
}

uint32_t ProfileLevel::toProprietary(const std::shared_ptr<FormatTable>& formats,
                                     uint32_t videoFormat, uint32_t value) const {
    auto keep = formats;
    const Table* table = tableOf(keep, videoFormat);
    if (!table) return invalid;
    // The table is keyed by driver code, so the way back is a search through the rows in rising
    // code order. Where several codes share a value the smallest wins: 0x3000 for decoder H.263
    // gives 0x1, not 0x4000.
    for (const auto& row : *table) {
        if (row.second == value) return row.first;
    }
    return invalid;
}

uint32_t ProfileLevel::mapProfileToC2(bool isEncoder, uint32_t videoFormat,
                                      uint32_t driverProfile) {
    VLOG_SCOPE();
    return toC2(isEncoder ? mEncProfiles : mDecProfiles, videoFormat, driverProfile, ",profile:");
}

uint32_t ProfileLevel::mapLevelToC2(bool isEncoder, uint32_t videoFormat, uint32_t driverLevel) {
    VLOG_SCOPE();
    return toC2(isEncoder ? mEncLevels : mDecLevels, videoFormat, driverLevel, ",level:");
}

uint32_t ProfileLevel::mapProfileToProprietary(bool isEncoder, uint32_t videoFormat,
                                               uint32_t profile) {
    VLOG_SCOPE();
    return toProprietary(isEncoder ? mEncProfiles : mDecProfiles, videoFormat, profile);
}

uint32_t ProfileLevel::mapLevelToProprietary(bool isEncoder, uint32_t videoFormat, uint32_t level) {
    VLOG_SCOPE();
    return toProprietary(isEncoder ? mEncLevels : mDecLevels, videoFormat, level);
}

// Turns a mask of driver profiles into a list of platform values, lowest bit first. Bits without a
// row are dropped: for decoder HEVC, 0x7 gives main and main 10, as 0x4 is unknown there. An empty
// mask or an unknown format gives an empty list, not null.
std::shared_ptr<std::vector<uint32_t>> ProfileLevel::constructProfile(bool isEncoder,
                                                                      uint32_t videoFormat,
                                                                      uint32_t mask) {
    VLOG_SCOPE();
    auto profiles = std::make_shared<std::vector<uint32_t>>();
    for (uint32_t bit = 0; bit < 32; ++bit) {
        // The unsigned 1u matters for bit 31, which a signed 1 could not be shifted into portably.
        if (!(mask & (1u << bit))) continue;
        const uint32_t profile = mapProfileToC2(isEncoder, videoFormat, 1u << bit);
        if (profile != invalid) profiles->push_back(profile);
    }
    VLOGI << profiles->size() << " profile constructed" << std::endl;
    return profiles;
}

// Lists each level up to and including the highest one, on the rule that a codec able to do a
// level can do those below it. For encoder AVC, a highest code of 5 gives 0x5000 to 0x5003. An
// unknown format gives an empty list.
std::shared_ptr<std::vector<uint32_t>> ProfileLevel::constructLevel(bool isEncoder,
                                                                    uint32_t videoFormat,
                                                                    uint32_t highest) {
    VLOG_SCOPE();
    auto levels = std::make_shared<std::vector<uint32_t>>();
    auto formats = isEncoder ? mEncLevels : mDecLevels;
    const Table* table = tableOf(formats, videoFormat);
    // The test for an empty table has to come before rbegin below, which has no element to refer
    // to in an empty map; VP8 takes this way out.
    if (table && !table->empty()) {
        // No code lies above the table's largest, so the walk stops there (a reported 0xFFFFFFFF
        // must neither wrap nor run four billion steps).
        const uint64_t last = std::min<uint64_t>(highest, table->rbegin()->first);
        for (uint64_t level = 0; level <= last; ++level) {
            const uint32_t value =
                    mapLevelToC2(isEncoder, videoFormat, static_cast<uint32_t>(level));
            // Numbers between two codes have no row and come back as invalid, so they are left
            // out.
            if (value != invalid) levels->push_back(value);
        }
    }
    VLOGI << levels->size() << " level constructed" << std::endl;
    return levels;
}

// Searches by value, since the table is keyed by media type. The numbers are unique within each
// table, so the order of the rows does not matter; an unknown number gives an empty string, which
// callers must check for.
std::string queryMineTypeByIndex(bool isEncoder, uint32_t videoFormat) {
    for (const auto& row : isEncoder ? encoderMediaTypes() : decoderMediaTypes()) {
        if (row.second == videoFormat) return row.first;
    }
    return "";
}

// The match is exact and case-sensitive: Video/AVC is not found and gives kInvalidValue.
uint32_t queryIndexFromMine(bool isEncoder, std::string mediaType) {
    const auto& table = isEncoder ? encoderMediaTypes() : decoderMediaTypes();
    auto it = table.find(mediaType);
    return it == table.end() ? kInvalidValue : it->second;
}

// The same driver number gives different formats by direction: 5 becomes YV12 for the encoder and
// NV12 for the decoder.
uint32_t queryFormatTypeByIndex(bool isEncoder, uint32_t driverPixelFormat) {
    for (const auto& row : isEncoder ? encoderPixelFormats() : decoderPixelFormats()) {
        if (row.second == driverPixelFormat) return row.first;
    }
    return kInvalidValue;
}

// Formats known to one direction only give kInvalidValue in the other: NV12_BLK has a number just
// for the decoder, YCBCR_420_888 and YCRCB_420_SP just for the encoder.
uint32_t queryIndexFromFormat(bool isEncoder, uint32_t halPixelFormat) {
    const auto& table = isEncoder ? encoderPixelFormats() : decoderPixelFormats();
    auto it = table.find(halPixelFormat);
    return it == table.end() ? kInvalidValue : it->second;
}

}  // namespace vcodec::proprietary
