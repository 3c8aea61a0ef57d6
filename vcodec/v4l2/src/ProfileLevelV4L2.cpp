/*
 * Translates between the driver's V4L2 numbers and the platform's Codec2 and HAL constants:
 * profiles and levels both ways, and MIME types and pixel formats to and from fourcc codes. The
 * constructor of the one shared object fills a map per codec, then indexes those maps by fourcc.
 * Mapping to Codec2 is a keyed find, and mapping back is a scan of the same map. constructProfile
 * and constructLevel build lists by trying each candidate key in the forward mapping and dropping
 * the misses. A failed lookup gives kInvalidValue, except that the MIME name query gives an empty
 * string.
 */
#include <vcodec/v4l2/ProfileLevelV4L2.h>

#include <KynPixelFormat.h>
#include <system/graphics.h>

#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {

// Codec2 profile and level values (the platform's C2Config numbering).
namespace c2 {
// Profiles and levels use the same number ranges, so 0x5000 is both AVC_BASELINE and LEVEL_AVC_1,
// and a value means nothing until it is known which of the two it is. Several constants are just
// the start of a run; the constructor forms the rest by adding an offset.
constexpr uint32_t MP4V_SIMPLE = 0x3009, MP4V_SIMPLE_SCALABLE = 0x300A, MP4V_CORE = 0x300B,
                   MP4V_ACE = 0x3010, MP4V_ADVANCED_SIMPLE = 0x3014;
constexpr uint32_t H263_BASELINE = 0x3000;
constexpr uint32_t MP2V_SIMPLE = 0x1000;
constexpr uint32_t AVC_BASELINE = 0x5000;
constexpr uint32_t HEVC_MAIN = 0x6000, HEVC_MAIN_10 = 0x6001, HEVC_MAIN_STILL = 0x6002;
constexpr uint32_t VP9_0 = 0x7000;
constexpr uint32_t AV1_0 = 0x9000;
constexpr uint32_t LEVEL_MP4V_0 = 0x4000;
constexpr uint32_t LEVEL_H263_10 = 0x3000;
constexpr uint32_t LEVEL_MP2V_LOW = 0x1000;
constexpr uint32_t LEVEL_AVC_1 = 0x5000;
constexpr uint32_t LEVEL_HEVC_MAIN_1 = 0x6000, LEVEL_HEVC_HIGH_4 = 0x6100;
constexpr uint32_t LEVEL_VP9_1 = 0x7000;
constexpr uint32_t LEVEL_AV1_2 = 0x9000;
}  // namespace c2

// Added to an HEVC level key to form a tiered key: key 5 becomes 0x1005 in the main tier and
// 0x2005 in the high tier. constructLevel computes the tier part as t * kMainTier, so kHighTier
// has to stay twice kMainTier.
constexpr uint32_t kMainTier = 0x1000;
constexpr uint32_t kHighTier = 0x2000;

// A fourcc keeps its first character in the lowest byte, so the bytes are taken from the bottom
// up: 0x34363248 gives "H264". The text is used for logging only.
std::string fourccText(uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return s;
}

// Built once, at load: both tables are ordered maps by key.
const std::map<std::string, uint32_t>& mediaTypes() {
    // Matching is exact and case-sensitive. queryMineTypeByIndex scans this table the other way,
    // so if two MIME types were given one code it would return the one that sorts first.
    static const std::map<std::string, uint32_t> table = {
            {"video/mp4v-es", V4L2_PIX_FMT_MPEG4},
            {"video/3gpp", V4L2_PIX_FMT_H263},
            {"video/avc", V4L2_PIX_FMT_H264},
            {"video/hevc", V4L2_PIX_FMT_H265},
            {"video/x-vnd.on2.vp8", V4L2_PIX_FMT_VP8},
            {"video/x-vnd.on2.vp9", V4L2_PIX_FMT_VP9},
            {"video/av01", V4L2_PIX_FMT_AV1_KYN},
            {"video/mpeg2", V4L2_PIX_FMT_MPEG2},
            {"video/x-ms-wmv", V4L2_PIX_FMT_WVC1},
            {"image/vnd.android.heic", V4L2_PIX_FMT_HEIF},
    };
    return table;
}

const std::map<uint32_t, uint32_t>& pixelFormats() {
    // If two HAL formats were given one V4L2 code, queryFormatTypeByIndex would return the smaller
    // HAL value. A repeated HAL key would still build: std::map keeps the first row and drops the
    // later one.
    static const std::map<uint32_t, uint32_t> table = {
            {HAL_PIXEL_FORMAT_RGBA_8888, V4L2_PIX_FMT_RGB32},
            {HAL_PIXEL_FORMAT_RGB_888, V4L2_PIX_FMT_RGB24},
            {HAL_PIXEL_FORMAT_BGRA_8888, V4L2_PIX_FMT_ARGB32},
            {HAL_PIXEL_FORMAT_YCRCB_420_SP, V4L2_PIX_FMT_NV21},
            {HAL_PIXEL_FORMAT_YCBCR_420_888, V4L2_PIX_FMT_YUV420},
            {0x24, V4L2_PIX_FMT_MM21},  // no name: the driver's 8-bit block layout
            {HAL_PIXEL_FORMAT_YCBCR_P010, V4L2_PIX_FMT_P010S},
            {HAL_PIXEL_FORMAT_UFO, V4L2_PIX_FMT_KN21CS},
            {HAL_PIXEL_FORMAT_NV12, V4L2_PIX_FMT_NV12},
            {HAL_PIXEL_FORMAT_YV12, V4L2_PIX_FMT_YVU420},
            {HAL_PIXEL_FORMAT_NV12_BLK, V4L2_PIX_FMT_KN21S},
            {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H, V4L2_PIX_FMT_KN21S10R},
            {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V, V4L2_PIX_FMT_KN21S10T},
            {HAL_PIXEL_FORMAT_UFO_10BIT_H, V4L2_PIX_FMT_KN21CS10R},
            {HAL_PIXEL_FORMAT_UFO_10BIT_V, V4L2_PIX_FMT_KN21CS10T},
            {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_H_JUMP, V4L2_PIX_FMT_KN21S10RJ},
            {HAL_PIXEL_FORMAT_NV12_BLK_10BIT_V_JUMP, V4L2_PIX_FMT_KN21S10TJ},
            {HAL_PIXEL_FORMAT_UFO_10BIT_H_JUMP, V4L2_PIX_FMT_KN21CS10RJ},
            {HAL_PIXEL_FORMAT_UFO_10BIT_V_JUMP, V4L2_PIX_FMT_KN21CS10TJ},
            {HAL_PIXEL_FORMAT_RGBA_8888_AFBC, V4L2_PIX_FMT_RGBA8888_AFBC},
            {HAL_PIXEL_FORMAT_NV12_AFBC, V4L2_PIX_FMT_NV12_AFBC},
    };
    return table;
}

// Keeps the process-wide object alive from load to exit.
const bool kBuiltAtLoad = (ProfileLevel::get(), mediaTypes(), pixelFormats(), true);

}  // namespace

// A function-local static is built on first use, so code that runs during static initialisation of
// another source file may call this before kBuiltAtLoad is set, and the constructor still runs
// just once.
ProfileLevel& ProfileLevel::get() {
    static ProfileLevel instance;
    return instance;
}

// In each map the key is the V4L2 number and the value the Codec2 number. The two sides often
// order things differently, so rows are written out wherever a simple offset would give the wrong
// pair.
ProfileLevel::ProfileLevel() {
    (void)kBuiltAtLoad;
    mMpeg4Profiles = {{0, c2::MP4V_SIMPLE},
                      {1, c2::MP4V_ADVANCED_SIMPLE},
                      {2, c2::MP4V_CORE},
                      {3, c2::MP4V_SIMPLE_SCALABLE},
                      {4, c2::MP4V_ACE}};
    // Key 8 lies beyond the standard MPEG-4 level menu; LEVEL_MP4V_4A has no key.
    mMpeg4Levels = {
            {0, c2::LEVEL_MP4V_0},     {1, c2::LEVEL_MP4V_0 + 1}, {2, c2::LEVEL_MP4V_0 + 2},
            {3, c2::LEVEL_MP4V_0 + 3}, {4, c2::LEVEL_MP4V_0 + 4}, {5, c2::LEVEL_MP4V_0 + 5},
            {6, c2::LEVEL_MP4V_0 + 6}, {7, c2::LEVEL_MP4V_0 + 8}, {8, c2::LEVEL_MP4V_0 + 9}};
    // Keys 0 and 2 share one value, as do keys 1 and 3, so 0x3000 or 0x3001 cannot be traced back
    // to a single key; reverse returns the first match it meets.
    mH263Profiles = {
            {0, c2::H263_BASELINE},     {1, c2::H263_BASELINE + 1}, {2, c2::H263_BASELINE},
            {3, c2::H263_BASELINE + 1}, {4, c2::H263_BASELINE + 2}, {5, c2::H263_BASELINE + 3},
            {6, c2::H263_BASELINE + 4}, {7, c2::H263_BASELINE + 5}, {8, c2::H263_BASELINE + 6},
            {9, c2::H263_BASELINE + 7}, {10, c2::H263_BASELINE + 8}};
    for (uint32_t i = 0; i < 8; ++i) mH263Levels.emplace(i, c2::LEVEL_H263_10 + i);
    // MPEG-2 keys do not start at 0: profiles use 11 to 15 for 0x1000 to 0x1004, and levels use 35
    // to 38 for 0x1000 to 0x1003. A profile mask therefore needs bits 11 to 15, and constructLevel
    // finds nothing while highest is below 35.
    for (uint32_t i = 0; i < 5; ++i) mMpeg2Profiles.emplace(11 + i, c2::MP2V_SIMPLE + i);
    for (uint32_t i = 0; i < 4; ++i) mMpeg2Levels.emplace(35 + i, c2::LEVEL_MP2V_LOW + i);
    // HIGH_10 is 0x5007: the platform numbers other AVC profiles in between.
    mAvcProfiles = {{0, c2::AVC_BASELINE},     {1, c2::AVC_BASELINE + 1},
                    {2, c2::AVC_BASELINE + 2}, {3, c2::AVC_BASELINE + 3},
                    {4, c2::AVC_BASELINE + 4}, {5, c2::AVC_BASELINE + 7}};
    for (uint32_t i = 0; i < 20; ++i) mAvcLevels.emplace(i, c2::LEVEL_AVC_1 + i);
    // Key order and Codec2 order differ here: key 1 is the still-picture profile, 0x6002, and key
    // 2 is Main 10, 0x6001.
    mHevcProfiles = {{0, c2::HEVC_MAIN}, {1, c2::HEVC_MAIN_STILL}, {2, c2::HEVC_MAIN_10}};
    // Tier-less keys: below level 4 the main-tier value, from level 4 on the high-tier one.
    for (uint32_t l = 0; l < 5; ++l) mHevcLevels.emplace(l, c2::LEVEL_HEVC_MAIN_1 + l);
    // Key 5 is level 4, where the high tier begins, so l - 5 restarts the count: key 5 gives
    // 0x6100 and key 12 gives 0x6107.
    for (uint32_t l = 5; l <= 12; ++l) mHevcLevels.emplace(l, c2::LEVEL_HEVC_HIGH_4 + (l - 5));
    for (uint32_t l = 0; l <= 12; ++l)
        mHevcLevels.emplace(kMainTier + l, c2::LEVEL_HEVC_MAIN_1 + l);
    // The high tier gets no rows for keys 0 to 4, so a lookup of 0x2000 to 0x2004 misses and
    // constructLevel leaves it out.
    for (uint32_t l = 5; l <= 12; ++l)
        mHevcLevels.emplace(kHighTier + l, c2::LEVEL_HEVC_HIGH_4 + (l - 5));
    for (uint32_t i = 0; i < 4; ++i) mVp9Profiles.emplace(i, c2::VP9_0 + i);
    // The keys have gaps, so the value follows the position in the array and not the key: 2 gives
    // 0x7000, 5 gives 0x7001 and 33 gives 0x700D. Inserting or moving a key shifts the values
    // after it, and the loop bound has to match the array's length.
    const uint32_t vp9Keys[] = {2, 5, 8, 10, 13, 15, 18, 20, 23, 25, 27, 29, 31, 33};
    for (uint32_t i = 0; i < 14; ++i) mVp9Levels.emplace(vp9Keys[i], c2::LEVEL_VP9_1 + i);
    for (uint32_t i = 0; i < 3; ++i) mAv1Profiles.emplace(i, c2::AV1_0 + i);
    // Paired by position as well, and not in ascending order: 12 gives 0x9002, 40 gives 0x9003 and
    // 13 gives 0x9004.
    const uint32_t av1Keys[] = {8,  10, 12, 40, 13, 15, 17, 41, 18, 20, 22, 42,
                                23, 25, 27, 43, 29, 31, 33, 44, 45, 46, 47, 48};
    for (uint32_t i = 0; i < 24; ++i) mAv1Levels.emplace(av1Keys[i], c2::LEVEL_AV1_2 + i);

    // The entries are addresses of this object's own maps, so a copy of the object would still
    // point into the first one. Both VP8 fourccs share one map, and this constructor adds no rows
    // to it.
    mProfileTables =
            std::make_shared<FormatTables>(FormatTables{{V4L2_PIX_FMT_MPEG4, &mMpeg4Profiles},
                                                        {V4L2_PIX_FMT_H263, &mH263Profiles},
                                                        {V4L2_PIX_FMT_MPEG2, &mMpeg2Profiles},
                                                        {V4L2_PIX_FMT_H264, &mAvcProfiles},
                                                        {V4L2_PIX_FMT_H265, &mHevcProfiles},
                                                        {V4L2_PIX_FMT_VP8, &mVp8Profiles},
                                                        {V4L2_PIX_FMT_VP8_FRAME, &mVp8Profiles},
                                                        {V4L2_PIX_FMT_VP9, &mVp9Profiles},
                                                        {V4L2_PIX_FMT_AV1_KYN, &mAv1Profiles}});
    mLevelTables =
            std::make_shared<FormatTables>(FormatTables{{V4L2_PIX_FMT_MPEG4, &mMpeg4Levels},
                                                        {V4L2_PIX_FMT_H263, &mH263Levels},
                                                        {V4L2_PIX_FMT_MPEG2, &mMpeg2Levels},
                                                        {V4L2_PIX_FMT_H264, &mAvcLevels},
                                                        {V4L2_PIX_FMT_H265, &mHevcLevels},
                                                        {V4L2_PIX_FMT_VP8, &mVp8Levels},
                                                        {V4L2_PIX_FMT_VP8_FRAME, &mVp8Levels},
                                                        {V4L2_PIX_FMT_VP9, &mVp9Levels},
                                                        {V4L2_PIX_FMT_AV1_KYN, &mAv1Levels}});
    mLogger.setTag("ProfileLevel");
}

// Finds the codec's map, then the key in it; a miss in either gives kInvalidValue and logs
// nothing. The list builders rely on this, since they try many keys that have no row.
uint32_t ProfileLevel::lookUp(const FormatTables& tables, uint32_t fourcc, uint32_t key,
                              const char* what) {
    auto t = tables.find(fourcc);
    if (t == tables.end()) return kInvalidValue;
    auto row = t->second->find(key);
    if (row == t->second->end()) return kInvalidValue;
    VLOGD << "fourcc:" << fourccText(fourcc) << what << std::hex << key << ":" << row->second
          << std::endl;
    return row->second;
}

uint32_t ProfileLevel::mapProfileToC2(uint32_t fourcc, uint32_t profile) {
    VLOG_SCOPE();
    return lookUp(*mProfileTables, fourcc, profile, ",profile:");
}

uint32_t ProfileLevel::mapLevelToC2(uint32_t fourcc, uint32_t level) {
    VLOG_SCOPE();
    return lookUp(*mLevelTables, fourcc, level, ",level:");
}

namespace {
// Stops at the first row whose value matches. The scan is short: the largest map, the HEVC levels,
// has 34 rows.
uint32_t reverse(const ProfileLevel::FormatTables& tables, uint32_t fourcc, uint32_t value) {
    auto t = tables.find(fourcc);
    if (t == tables.end()) return kInvalidValue;
    for (const auto& [key, v] : *t->second)
        if (v == value) return key;
    return kInvalidValue;
}
}  // namespace

uint32_t ProfileLevel::mapProfileToV4L2(uint32_t fourcc, uint32_t profile) {
    VLOG_SCOPE();
    return reverse(*mProfileTables, fourcc, profile);
}

// The mask strips the tier: HEVC 0x6008 is stored only under 0x1008 and returns 8, while 0x6100
// returns 5 whether it is found under 5 or 0x2005. The invalid result is tested first, because
// masking it could make it look like a level.
uint32_t ProfileLevel::mapLevelToV4L2(uint32_t fourcc, uint32_t level) {
    VLOG_SCOPE();
    const uint32_t key = reverse(*mLevelTables, fourcc, level);
    return key == kInvalidValue ? kInvalidValue : key & kFrameSizeLevelMask;
}

std::shared_ptr<std::vector<uint32_t>> ProfileLevel::constructProfile(uint32_t fourcc,
                                                                      uint32_t mask) {
    VLOG_SCOPE();
    auto out = std::make_shared<std::vector<uint32_t>>();
    // Bit i stands for key i, so HEVC mask 0x5 gives 0x6000 and 0x6001. Values shared by two keys
    // are not merged: H.263 mask 0x5 gives 0x3000 twice.
    for (uint32_t i = 0; i < 32; ++i) {
        if (!(mask & (1u << i))) continue;
        const uint32_t p = mapProfileToC2(fourcc, i);
        if (p != kInvalidValue) out->push_back(p);
    }
    VLOGI << out->size() << " profile constructed" << std::endl;
    return out;
}

// The tiers argument picks the kind of key: 0 tries the plain keys, 1 the main-tier keys, and 2 or
// more both tiers. Only HEVC has tiered rows, so for other codecs anything but 0 gives an empty
// list. The returned pointer is not null even then.
std::shared_ptr<std::vector<uint32_t>> ProfileLevel::constructLevel(uint32_t fourcc,
                                                                    uint32_t highest,
                                                                    uint32_t tiers) {
    VLOG_SCOPE();
    auto out = std::make_shared<std::vector<uint32_t>>();
    // Level keys hold 12 bits, so nothing above 0xFFF can match; the bound also ends the
    // walk for a caller that passes 0xFFFFFFFF. Tier keys are 0x1000 and 0x2000.
    const uint64_t top = std::min<uint64_t>(highest, kFrameSizeLevelMask);
    const uint64_t tierCount = std::min<uint64_t>(tiers, 2);
    for (uint64_t l = 0; l <= top; ++l) {
        if (tiers == 0) {
            const uint32_t v = mapLevelToC2(fourcc, static_cast<uint32_t>(l));
            if (v != kInvalidValue) out->push_back(v);
            continue;
        }
        // For HEVC with highest 5 and tiers 2, steps 0 to 4 add 0x6000 to 0x6004 once each, and
        // step 5 adds 0x6005 and then 0x6100. With tiers 0 the last step adds 0x6100 alone.
        for (uint64_t t = 1; t <= tierCount; ++t) {
            const uint32_t v = mapLevelToC2(fourcc, static_cast<uint32_t>(t * kMainTier + l));
            if (v != kInvalidValue) out->push_back(v);
        }
    }
    VLOGI << out->size() << " level constructed" << std::endl;
    return out;
}

uint32_t queryIndexFromMine(std::string mime) {
    auto it = mediaTypes().find(mime);
    return it == mediaTypes().end() ? kInvalidValue : it->second;
}

// V4L2_PIX_FMT_VP8_FRAME has no MIME row, so it gives the empty string although the profile and
// level tables list it.
std::string queryMineTypeByIndex(uint32_t fourcc) {
    for (const auto& [mime, code] : mediaTypes())
        if (code == fourcc) return mime;
    return "";
}

uint32_t queryIndexFromFormat(uint32_t halFormat) {
    auto it = pixelFormats().find(halFormat);
    return it == pixelFormats().end() ? kInvalidValue : it->second;
}

uint32_t queryFormatTypeByIndex(uint32_t fourcc) {
    for (const auto& [hal, code] : pixelFormats())
        if (code == fourcc) return hal;
    return kInvalidValue;
}

}  // namespace vcodec::v4l2
