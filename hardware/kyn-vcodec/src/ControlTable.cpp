/*
 * Holds the fixed list of controls the simulated driver knows and answers questions about it:
 * finding a control by id, walking the list, checking a value and filling in the V4L2 query
 * structures. The table is constant and keeps no current values, so these functions share no
 * mutable state. Those that can refuse return 0 or a positive errno value and leave errno itself
 * alone. A caller first gets a ControlInfo from findControl or nextControl, then passes it to
 * validateValue, describe or menuEntry.
 */
#include "ControlTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include <vcodec/v4l2/KynVideoDev.h>

namespace kyn::vcodec_driver {
namespace {

constexpr uint32_t kRO = V4L2_CTRL_FLAG_READ_ONLY;
constexpr uint32_t kVolatile = V4L2_CTRL_FLAG_VOLATILE;
// A class entry is only a heading in the list, so it is marked as neither writable nor readable.
constexpr uint32_t kClassFlags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
// Execute-on-write marks a control whose every write acts, even when the value is the same as
// before.
constexpr uint32_t kButtonFlags = V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE;
constexpr uint32_t kPayloadFlags = V4L2_CTRL_FLAG_HAS_PAYLOAD;

// In these lists the position of a name is the control's value, so the order must follow the V4L2
// enums. For example, "4" is at position 11 of the H264 levels, which is
// V4L2_MPEG_VIDEO_H264_LEVEL_4_0. Inserting a name in the middle would shift all later values.
const char* const kBitrateModes[] = {"Variable Bitrate", "Constant Bitrate", "Constant Quality"};
const char* const kHeaderModes[] = {"Separate Buffer", "Joined With 1st Frame"};
const char* const kH264Levels[] = {"1", "1b",  "1.1", "1.2", "1.3", "2",   "2.1", "2.2",
                                   "3", "3.1", "3.2", "4",   "4.1", "4.2", "5",   "5.1"};
const char* const kH264Profiles[] = {"Baseline", "Constrained Baseline", "Main", "Extended",
                                     "High"};
const char* const kMpeg4Levels[] = {"0", "0b", "1", "2", "3", "3b", "4", "5"};
const char* const kMpeg4Profiles[] = {"Simple", "Advanced Simple"};
const char* const kHevcProfiles[] = {"Main"};
const char* const kHevcLevels[] = {"1", "2", "2.1", "3", "3.1", "4", "4.1", "5", "5.1"};
const char* const kHevcTiers[] = {"Main", "High"};

// Limits for controls without a narrower range: whatever fits the 32-bit value of a plain control.
constexpr int64_t kMin = INT32_MIN;
constexpr int64_t kMax = INT32_MAX;

// The initialisers are positional and must follow the field order of ControlInfo. After the
// default come the flags, payload size, menu skip mask and menu list.
#define VALUE(id, name, min, max, def) \
    { id, name, V4L2_CTRL_TYPE_INTEGER, min, max, 1, def, 0, 0, 0, nullptr }
#define PRIVATE(id, name) VALUE(id, name, kMin, kMax, 0)
// The maximum comes from the list itself: 16 H264 levels give 0 to 15. std::size needs a real
// array here, not a pointer. Bit n of skip hides entry n while the later entries keep their
// values.
#define MENU(id, name, list, def, skip)                                                            \
    {                                                                                              \
        id, name, V4L2_CTRL_TYPE_MENU, 0, static_cast<int64_t>(std::size(list)) - 1, 1, def, 0, 0, \
                skip, list                                                                         \
    }
// The range 0 to 255 is that of one byte of the payload; the size of the whole is in bytes.
#define PAYLOAD(id, name, bytes, flags) \
    { id, name, V4L2_CTRL_TYPE_U8, 0, 255, 1, 0, kPayloadFlags | (flags), bytes, 0, nullptr }

// In id order.
const ControlInfo kControls[] = {
        {V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, kClassFlags,
         0, 0, nullptr},
        {V4L2_CID_MIN_BUFFERS_FOR_CAPTURE, "Min Number of Capture Buffers", V4L2_CTRL_TYPE_INTEGER,
         0, 32, 1, 0, kRO, 0, 0, nullptr},
        {V4L2_CID_MIN_BUFFERS_FOR_OUTPUT, "Min Number of Output Buffers", V4L2_CTRL_TYPE_INTEGER, 0,
         32, 1, 0, kRO, 0, 0, nullptr},
        {V4L2_CID_CODEC_CLASS, "Codec Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, kClassFlags,
         0, 0, nullptr},
        VALUE(V4L2_CID_MPEG_VIDEO_B_FRAMES, "Number of B-Frames", 0, 16, 0),
        VALUE(V4L2_CID_MPEG_VIDEO_GOP_SIZE, "GOP Size", 0, kMax, 30),
        MENU(V4L2_CID_MPEG_VIDEO_BITRATE_MODE, "Video Bitrate Mode", kBitrateModes, 0, 0),
        VALUE(V4L2_CID_MPEG_VIDEO_BITRATE, "Video Bitrate", 1, 400000000, 4000000),
        MENU(V4L2_CID_MPEG_VIDEO_HEADER_MODE, "Sequence Header Mode", kHeaderModes, 0, 0),
        {V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME, "Force Key Frame", V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0,
         kButtonFlags, 0, 0, nullptr},
        VALUE(V4L2_CID_MPEG_VIDEO_H264_I_PERIOD, "H264 I-Frame Period", 0, kMax, 30),
        MENU(V4L2_CID_MPEG_VIDEO_H264_LEVEL, "H264 Level", kH264Levels,
             V4L2_MPEG_VIDEO_H264_LEVEL_4_0, 0),
        MENU(V4L2_CID_MPEG_VIDEO_H264_PROFILE, "H264 Profile", kH264Profiles,
             V4L2_MPEG_VIDEO_H264_PROFILE_HIGH, 1u << V4L2_MPEG_VIDEO_H264_PROFILE_EXTENDED),
        MENU(V4L2_CID_MPEG_VIDEO_MPEG4_LEVEL, "MPEG4 Level", kMpeg4Levels,
             V4L2_MPEG_VIDEO_MPEG4_LEVEL_3, 0),
        MENU(V4L2_CID_MPEG_VIDEO_MPEG4_PROFILE, "MPEG4 Profile", kMpeg4Profiles, 0, 0),
        MENU(V4L2_CID_MPEG_VIDEO_HEVC_PROFILE, "HEVC Profile", kHevcProfiles, 0, 0),
        MENU(V4L2_CID_MPEG_VIDEO_HEVC_LEVEL, "HEVC Level", kHevcLevels,
             V4L2_MPEG_VIDEO_HEVC_LEVEL_4, 0),
        MENU(V4L2_CID_MPEG_VIDEO_HEVC_TIER, "HEVC Tier", kHevcTiers, 0, 0),
        {V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR, "Prepend SPS and PPS to IDR",
         V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0, 0, 0, nullptr},
        PRIVATE(V4L2_CID_KYN_VDEC_THUMBNAIL_MODE, "Decoder Thumbnail Mode"),
        PRIVATE(V4L2_CID_KYN_VDEC_FRAME_SIZE, "Decoder Frame Size"),
        PAYLOAD(V4L2_CID_KYN_COLOR_DESC, "Colour Description", KYN_COLOR_DESC_SIZE, 0),
        PRIVATE(V4L2_CID_KYN_VDEC_WAIT_KEY_FRAME, "Decoder Wait For Key Frame"),
        PRIVATE(V4L2_CID_KYN_SECURE_MODE_2, "Secure Mode 2"),
        PRIVATE(V4L2_CID_KYN_VDEC_OPERATING_RATE, "Decoder Operating Rate"),
        PRIVATE(V4L2_CID_KYN_SECURE_MODE, "Secure Mode"),
        PRIVATE(V4L2_CID_KYN_VDEC_SW_BUF_LEVEL, "Decoder Buffer Level"),
        PRIVATE(V4L2_CID_KYN_VENC_SCENARIO, "Encoder Scenario"),
        PRIVATE(V4L2_CID_KYN_VENC_OPERATING_RATE, "Encoder Operating Rate"),
        PRIVATE(V4L2_CID_KYN_VENC_TILE_LAYOUT, "Encoder Tile Layout"),
        PAYLOAD(V4L2_CID_KYN_VENC_RESOLUTION_CHANGE, "Encoder Resolution Change",
                KYN_RESOLUTION_CHANGE_SIZE, kRO | kVolatile),
        PRIVATE(V4L2_CID_KYN_VENC_MAX_WIDTH, "Encoder Max Width"),
        PRIVATE(V4L2_CID_KYN_VENC_MAX_HEIGHT, "Encoder Max Height"),
        PRIVATE(V4L2_CID_KYN_VENC_QUALITY_I, "Encoder I-Frame Quality"),
        PRIVATE(V4L2_CID_KYN_VENC_QUALITY_P, "Encoder P-Frame Quality"),
        PRIVATE(V4L2_CID_KYN_VENC_QUALITY_B, "Encoder B-Frame Quality"),
        PAYLOAD(V4L2_CID_KYN_VENC_TEMPORAL_LAYER, "Encoder Temporal Layers",
                KYN_TEMPORAL_LAYER_SIZE, 0),
        PRIVATE(V4L2_CID_KYN_VENC_MAX_QP, "Encoder Max QP"),
        PRIVATE(V4L2_CID_KYN_VENC_MIN_QP, "Encoder Min QP"),
        PRIVATE(V4L2_CID_KYN_VENC_IP_QP_DELTA, "Encoder I-P QP Delta"),
        PRIVATE(V4L2_CID_KYN_VENC_QP_CTRL_MODE, "Encoder QP Control Mode"),
        {V4L2_CID_KYN_VENC_FRAME_QP, "Encoder Frame QP", V4L2_CTRL_TYPE_INTEGER, kMin, kMax, 1, -1,
         0, 0, 0, nullptr},
        PRIVATE(V4L2_CID_KYN_VENC_MAX_REF_COUNT, "Encoder Max Reference Count"),
        PRIVATE(V4L2_CID_KYN_VENC_REFP_TYPE1, "Encoder Reference Type 1"),
        PRIVATE(V4L2_CID_KYN_VENC_REFP_TYPE0, "Encoder Reference Type 0"),
        PRIVATE(V4L2_CID_KYN_VENC_HIGH_QUALITY, "Encoder High Quality"),
        PRIVATE(V4L2_CID_KYN_VENC_DUMMY_NAL, "Encoder Dummy NAL"),
        PRIVATE(V4L2_CID_KYN_VDEC_REAL_TIME_PRIORITY, "Decoder Real-Time Priority"),
};

#undef VALUE
#undef PRIVATE
#undef MENU
#undef PAYLOAD

bool isMenu(uint32_t type) {
    return type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

}  // namespace

// Returns a pointer into the static table, valid for the life of the program, or nullptr for an
// unknown id.
const ControlInfo* findControl(uint32_t id) {
    for (const auto& c : kControls)
        if (c.id == id) return &c;
    return nullptr;
}

// Gives the first entry with an id above the one passed, which need not exist itself. Starting
// from 0 and passing back each id found walks the whole table, and nullptr ends the walk. This
// works only while kControls stays in ascending id order: an entry out of place would be skipped
// or make the walk jump over others. Without compound, entries that are not plain values are
// passed over.
const ControlInfo* nextControl(uint32_t id, bool compound) {
    for (const auto& c : kControls)
        if (c.id > id && (compound || c.isValue())) return &c;
    return nullptr;
}

// Compares class parts only, so which must be a bare class such as V4L2_CTRL_CLASS_CODEC, not a
// control id.
bool hasClass(uint32_t which) {
    for (const auto& c : kControls)
        if (V4L2_CTRL_ID2WHICH(c.id) == which) return true;
    return false;
}

// May round *value in place, so the caller must store the value as it is after the call. Flags are
// not looked at: a read-only control is not refused here.
int validateValue(const ControlInfo& info, int64_t* value) {
    switch (info.type) {
        case V4L2_CTRL_TYPE_BUTTON:
        case V4L2_CTRL_TYPE_CTRL_CLASS: return 0;  // any value presses a button
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            // Out of range and hidden are told apart. For the H264 profile, 5 gives ERANGE, 3
            // (Extended) gives EINVAL because its skip bit is set, and 4 (High) passes.
            if (*value < info.minimum || *value > info.maximum) return ERANGE;
            // The mask has 64 bits and a shift by 64 or more is undefined, so entries from 64 on
            // can't be hidden.
            if (*value < 64 && (info.menuSkipMask & (1ull << *value))) return EINVAL;
            return 0;
        default:
            if (*value < info.minimum || *value > info.maximum) return ERANGE;
            // Rounds to the nearest step counted from the minimum, with halves going up. With
            // range 0 to 10 and step 4, 5 becomes 4 and 6 becomes 8.
            if (info.step > 1) {
                const int64_t offset = *value - info.minimum;
                const int64_t step = static_cast<int64_t>(info.step);
                *value = info.minimum + (offset + step / 2) / step * step;
                // Rounding up can pass the maximum: in the same example 10 becomes 12 and is taken
                // back to 8.
                if (*value > info.maximum) *value -= step;
            }
            return 0;
    }
}

// The structure is cleared first, so fields not set here read as 0, and the id reported is the
// table's own, whatever the caller had in q.
void describe(const ControlInfo& info, v4l2_query_ext_ctrl* q) {
    *q = {};
    q->id = info.id;
    q->type = info.type;
    // Copies at most one byte less than the field holds; the last byte stays 0 from the clearing
    // and ends a long name.
    strncpy(q->name, info.name, sizeof(q->name) - 1);
    q->minimum = info.minimum;
    q->maximum = info.maximum;
    q->step = info.step;
    q->default_value = info.defaultValue;
    q->flags = info.flags;
    // A payload is described as a one-dimensional array of single bytes, so elems and dims[0] both
    // equal its size.
    if (info.isPayload()) {
        q->elem_size = 1;
        q->elems = info.payload;
        q->nr_of_dims = 1;
        q->dims[0] = info.payload;
    } else {
        q->elem_size = info.type == V4L2_CTRL_TYPE_INTEGER64 ? 8 : 4;
        q->elems = 1;
    }
}

// The older query is filled from the extended one, so both give the same name, type and flags for
// a control.
void describe(const ControlInfo& info, v4l2_queryctrl* q) {
    v4l2_query_ext_ctrl ext;
    describe(info, &ext);
    *q = {};
    q->id = ext.id;
    q->type = ext.type;
    memcpy(q->name, ext.name, sizeof(q->name));
    q->flags = ext.flags;
    // The older structure has 32-bit limits. The table's limits all fit, so the casts lose
    // nothing; for entries that are not plain values the limits stay 0.
    if (info.isValue()) {
        q->minimum = static_cast<int32_t>(ext.minimum);
        q->maximum = static_cast<int32_t>(ext.maximum);
        q->step = static_cast<int32_t>(ext.step);
        q->default_value = static_cast<int32_t>(ext.default_value);
    }
}

// Refuses with EINVAL a control that is no menu, an index out of range and a hidden entry, leaving
// *m untouched. A caller listing a menu must therefore go on past a refused index up to the
// maximum: H264 profile 3 fails but 4 is there.
int menuEntry(const ControlInfo& info, v4l2_querymenu* m) {
    if (!isMenu(info.type) || !info.menu) return EINVAL;
    const int64_t index = m->index;
    if (index < info.minimum || index > info.maximum) return EINVAL;
    if (index < 64 && (info.menuSkipMask & (1ull << index))) return EINVAL;
    // m is both question and answer, so its id and index are saved before the structure is
    // cleared.
    const uint32_t id = m->id, i = m->index;
    *m = {};
    m->id = id;
    m->index = i;
    // The list begins at the control's minimum, hence the subtraction. The byte left out of the
    // copy is the terminating 0.
    strncpy(reinterpret_cast<char*>(m->name), info.menu[index - info.minimum], sizeof(m->name) - 1);
    return 0;
}

}  // namespace kyn::vcodec_driver
