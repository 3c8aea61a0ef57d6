// The standard Codec2 parameters: their indices, keys, enumerations and structures.
#ifndef KYN_PLATFORM_CODEC2_C2CONFIG_H
#define KYN_PLATFORM_CODEC2_C2CONFIG_H

#include <C2.h>
#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Enum.h>
#include <C2Param.h>
#include <C2ParamDef.h>

// The enumerations of the standard parameters' values.
struct C2Config {
    // The first four values read as two bits: bit 1 picks variable over constant bitrate, and bit
    // 0 rules out skipping. A zero-filled value therefore means constant bitrate with skipping
    // allowed, not an unset mode. BITRATE_IGNORE stands outside this scheme: masked with 3 it
    // would turn into BITRATE_VARIABLE, so compare whole values.
    enum bitrate_mode_t : uint32_t {
        BITRATE_CONST_SKIP_ALLOWED = 0,
        BITRATE_CONST = 1,
        BITRATE_VARIABLE_SKIP_ALLOWED = 2,
        BITRATE_VARIABLE = 3,
        BITRATE_IGNORE = 7,
    };

    // The modes are alternatives, not flags, though 0, 1 and 2 look like bits:
    // PREPEND_HEADER_ON_CHANGE | PREPEND_HEADER_TO_ALL_SYNC gives 3, which names no mode.
    enum prepend_header_mode_t : uint32_t {
        PREPEND_HEADER_TO_NONE = 0,
        PREPEND_HEADER_ON_CHANGE = 1,
        PREPEND_HEADER_TO_ALL_SYNC = 2,
    };

    // Do not mix these values with the bits of C2MemoryUsage: SM_READ_PROTECTED is 1, which as a
    // usage is CPU_READ, while the usage bit READ_PROTECTED is 2.
    enum secure_mode_t : uint32_t {
        SM_UNPROTECTED = 0,
        SM_READ_PROTECTED = 1,
    };

    // Picture types, as bits: a GOP layer or a picture may name several.
    enum picture_type_t : uint32_t {
        // SYNC_FRAME is a bit of its own beside I_FRAME, so a test for one does not find the
        // other. A combination such as P_FRAME | B_FRAME (4 | 8 = 12) has no enumerator; the fixed
        // uint32_t base lets the type hold it, but a switch over the names misses it. Test with a
        // mask instead.
        SYNC_FRAME = 1u << 0,
        I_FRAME = 1u << 1,
        P_FRAME = 1u << 2,
        B_FRAME = 1u << 3,
    };

    enum intra_refresh_mode_t : uint32_t {
        INTRA_REFRESH_DISABLED = 0,
        INTRA_REFRESH_ARBITRARY = 1,
    };

    enum scan_order_t : uint32_t {
        SCAN_LEFT_TO_RIGHT_THEN_DOWN = 0,
    };

    // Each codec's values start at a round hexadecimal base, except for MPEG-4 part 2, which
    // shares the 0x3000 block with H.263. Zero lies outside all the blocks and serves as the unset
    // value, which is also the default in C2ProfileLevelStruct.
    enum profile_t : uint32_t {
        PROFILE_UNUSED = 0,

        PROFILE_MP2V_SIMPLE = 0x1000,
        PROFILE_MP2V_MAIN = 0x1001,
        PROFILE_MP2V_SNR_SCALABLE = 0x1002,
        PROFILE_MP2V_SPATIALLY_SCALABLE = 0x1003,
        PROFILE_MP2V_HIGH = 0x1004,

        PROFILE_H263_BASELINE = 0x3000,
        PROFILE_H263_H320 = 0x3001,
        PROFILE_H263_V1BC = 0x3002,
        PROFILE_H263_ISWV2 = 0x3003,
        PROFILE_H263_ISWV3 = 0x3004,
        PROFILE_H263_HIGH_COMPRESSION = 0x3005,
        PROFILE_H263_INTERNET = 0x3006,
        PROFILE_H263_INTERLACE = 0x3007,
        PROFILE_H263_HIGH_LATENCY = 0x3008,

        // MPEG-4 part 2 profiles are numbered on from the H.263 ones.
        PROFILE_MP4V_SIMPLE = 0x3009,
        PROFILE_MP4V_SIMPLE_SCALABLE = 0x300A,
        PROFILE_MP4V_CORE = 0x300B,
        PROFILE_MP4V_ACE = 0x3010,
        PROFILE_MP4V_ADVANCED_SIMPLE = 0x3014,

        // Numeric order is not order of capability: constrained baseline (0x5001) is numbered
        // above baseline (0x5000), and constrained high (0x5006) above high (0x5004), though each
        // is the narrower profile. Deciding support with < or > on profiles gives wrong answers.
        PROFILE_AVC_BASELINE = 0x5000,
        PROFILE_AVC_CONSTRAINED_BASELINE = 0x5001,
        PROFILE_AVC_MAIN = 0x5002,
        PROFILE_AVC_EXTENDED = 0x5003,
        PROFILE_AVC_HIGH = 0x5004,
        PROFILE_AVC_PROGRESSIVE_HIGH = 0x5005,
        PROFILE_AVC_CONSTRAINED_HIGH = 0x5006,
        PROFILE_AVC_HIGH_10 = 0x5007,

        PROFILE_HEVC_MAIN = 0x6000,
        PROFILE_HEVC_MAIN_10 = 0x6001,
        PROFILE_HEVC_MAIN_STILL = 0x6002,

        PROFILE_VP9_0 = 0x7000,
        PROFILE_VP9_1 = 0x7001,
        PROFILE_VP9_2 = 0x7002,
        PROFILE_VP9_3 = 0x7003,

        PROFILE_AV1_0 = 0x9000,
        PROFILE_AV1_1 = 0x9001,
        PROFILE_AV1_2 = 0x9002,
    };

    // Levels reuse the number range of profile_t: 0x5000 is LEVEL_AVC_1 here and
    // PROFILE_AVC_BASELINE there. A raw number is meaningful only together with the field it came
    // from.
    enum level_t : uint32_t {
        LEVEL_UNUSED = 0,

        LEVEL_MP2V_LOW = 0x1000,
        LEVEL_MP2V_MAIN = 0x1001,
        LEVEL_MP2V_HIGH_1440 = 0x1002,
        LEVEL_MP2V_HIGH = 0x1003,

        LEVEL_H263_10 = 0x3000,
        LEVEL_H263_20 = 0x3001,
        LEVEL_H263_30 = 0x3002,
        LEVEL_H263_40 = 0x3003,
        LEVEL_H263_45 = 0x3004,
        LEVEL_H263_50 = 0x3005,
        LEVEL_H263_60 = 0x3006,
        LEVEL_H263_70 = 0x3007,

        // These levels have a 0x4000 block to themselves while the profiles of the same codec lie
        // at 0x3009 and up. For the other codecs listed the top hexadecimal digit of profile and
        // level agree; a check built on that would reject every MPEG-4 part 2 pair.
        LEVEL_MP4V_0 = 0x4000,
        LEVEL_MP4V_0B = 0x4001,
        LEVEL_MP4V_1 = 0x4002,
        LEVEL_MP4V_2 = 0x4003,
        LEVEL_MP4V_3 = 0x4004,
        LEVEL_MP4V_3B = 0x4005,
        LEVEL_MP4V_4 = 0x4006,
        LEVEL_MP4V_4A = 0x4007,
        LEVEL_MP4V_5 = 0x4008,
        LEVEL_MP4V_6 = 0x4009,

        LEVEL_AVC_1 = 0x5000,
        // Level 1b takes its place between 1 and 1.1, so within the AVC block a larger number is a
        // later level. Adding a level in the middle would mean renumbering, which changes the
        // meaning of values already in use.
        LEVEL_AVC_1B = 0x5001,
        LEVEL_AVC_1_1 = 0x5002,
        LEVEL_AVC_1_2 = 0x5003,
        LEVEL_AVC_1_3 = 0x5004,
        LEVEL_AVC_2 = 0x5005,
        LEVEL_AVC_2_1 = 0x5006,
        LEVEL_AVC_2_2 = 0x5007,
        LEVEL_AVC_3 = 0x5008,
        LEVEL_AVC_3_1 = 0x5009,
        LEVEL_AVC_3_2 = 0x500A,
        LEVEL_AVC_4 = 0x500B,
        LEVEL_AVC_4_1 = 0x500C,
        LEVEL_AVC_4_2 = 0x500D,
        LEVEL_AVC_5 = 0x500E,
        LEVEL_AVC_5_1 = 0x500F,
        LEVEL_AVC_5_2 = 0x5010,
        LEVEL_AVC_6 = 0x5011,
        LEVEL_AVC_6_1 = 0x5012,
        LEVEL_AVC_6_2 = 0x5013,

        LEVEL_HEVC_MAIN_1 = 0x6000,
        LEVEL_HEVC_MAIN_2 = 0x6001,
        LEVEL_HEVC_MAIN_2_1 = 0x6002,
        LEVEL_HEVC_MAIN_3 = 0x6003,
        LEVEL_HEVC_MAIN_3_1 = 0x6004,
        LEVEL_HEVC_MAIN_4 = 0x6005,
        LEVEL_HEVC_MAIN_4_1 = 0x6006,
        LEVEL_HEVC_MAIN_5 = 0x6007,
        LEVEL_HEVC_MAIN_5_1 = 0x6008,
        LEVEL_HEVC_MAIN_5_2 = 0x6009,
        LEVEL_HEVC_MAIN_6 = 0x600A,
        LEVEL_HEVC_MAIN_6_1 = 0x600B,
        LEVEL_HEVC_MAIN_6_2 = 0x600C,
        // The high tier starts a second run at 0x6100 and begins with level 4. Numbers therefore
        // compare by level only inside one tier: LEVEL_HEVC_HIGH_4 (0x6100) is greater than
        // LEVEL_HEVC_MAIN_6_2 (0x600C) although its level is lower.
        LEVEL_HEVC_HIGH_4 = 0x6100,
        LEVEL_HEVC_HIGH_4_1 = 0x6101,
        LEVEL_HEVC_HIGH_5 = 0x6102,
        LEVEL_HEVC_HIGH_5_1 = 0x6103,
        LEVEL_HEVC_HIGH_5_2 = 0x6104,
        LEVEL_HEVC_HIGH_6 = 0x6105,
        LEVEL_HEVC_HIGH_6_1 = 0x6106,
        LEVEL_HEVC_HIGH_6_2 = 0x6107,

        LEVEL_VP9_1 = 0x7000,
        LEVEL_VP9_1_1 = 0x7001,
        LEVEL_VP9_2 = 0x7002,
        LEVEL_VP9_2_1 = 0x7003,
        LEVEL_VP9_3 = 0x7004,
        LEVEL_VP9_3_1 = 0x7005,
        LEVEL_VP9_4 = 0x7006,
        LEVEL_VP9_4_1 = 0x7007,
        LEVEL_VP9_5 = 0x7008,
        LEVEL_VP9_5_1 = 0x7009,
        LEVEL_VP9_5_2 = 0x700A,
        LEVEL_VP9_6 = 0x700B,
        LEVEL_VP9_6_1 = 0x700C,
        LEVEL_VP9_6_2 = 0x700D,

        // The AV1 run has no gaps, so level x.y is 0x9000 + (x - 2) * 4 + y. Level 5.1 gives 3 * 4
        // + 1 = 13, which is 0x900D. The VP9 run above has no such formula, since its major levels
        // have differing numbers of minor ones.
        LEVEL_AV1_2 = 0x9000,
        LEVEL_AV1_2_1 = 0x9001,
        LEVEL_AV1_2_2 = 0x9002,
        LEVEL_AV1_2_3 = 0x9003,
        LEVEL_AV1_3 = 0x9004,
        LEVEL_AV1_3_1 = 0x9005,
        LEVEL_AV1_3_2 = 0x9006,
        LEVEL_AV1_3_3 = 0x9007,
        LEVEL_AV1_4 = 0x9008,
        LEVEL_AV1_4_1 = 0x9009,
        LEVEL_AV1_4_2 = 0x900A,
        LEVEL_AV1_4_3 = 0x900B,
        LEVEL_AV1_5 = 0x900C,
        LEVEL_AV1_5_1 = 0x900D,
        LEVEL_AV1_5_2 = 0x900E,
        LEVEL_AV1_5_3 = 0x900F,
        LEVEL_AV1_6 = 0x9010,
        LEVEL_AV1_6_1 = 0x9011,
        LEVEL_AV1_6_2 = 0x9012,
        LEVEL_AV1_6_3 = 0x9013,
        LEVEL_AV1_7 = 0x9014,
        LEVEL_AV1_7_1 = 0x9015,
        LEVEL_AV1_7_2 = 0x9016,
        LEVEL_AV1_7_3 = 0x9017,
    };
};

// Colour aspects, with the code points of ISO/IEC 23091-2 where there is one.
struct C2Color {
    // These are not the values of a bitstream's full-range flag. There 0 stands for limited range,
    // but cast to this type it would read as RANGE_UNSPECIFIED, so the flag has to be mapped: 1 to
    // RANGE_FULL, 0 to RANGE_LIMITED.
    enum range_t : uint32_t {
        RANGE_UNSPECIFIED = 0,
        RANGE_FULL = 1,
        RANGE_LIMITED = 2,
        RANGE_VENDOR_START = 0x80,
        RANGE_OTHER = 0xFF,
    };

    // Go by the names when converting from a bitstream, because the numbers are a separate
    // sequence: BT.2020 primaries are 6 here but code point 9 in the ISO standard. A plain cast
    // agrees for BT.709 (1) and goes wrong for others.
    enum primaries_t : uint32_t {
        PRIMARIES_UNSPECIFIED = 0,
        PRIMARIES_BT709 = 1,
        PRIMARIES_BT470_M = 2,
        PRIMARIES_BT601_625 = 3,
        PRIMARIES_BT601_525 = 4,
        PRIMARIES_GENERIC_FILM = 5,
        PRIMARIES_BT2020 = 6,
        PRIMARIES_RP431 = 7,
        PRIMARIES_EG432 = 8,
        PRIMARIES_EBU3213 = 9,
        // Values from here up to 0xFE are open to vendors, so a switch needs a default branch. The
        // highest value is 0xFF, which keeps the whole range within one byte.
        PRIMARIES_VENDOR_START = 0x80,
        PRIMARIES_OTHER = 0xFF,
    };

    // Values need mapping here too: ST 2084 is 6 in this enumeration and 16 as an ISO code point,
    // HLG is 7 against 18.
    enum transfer_t : uint32_t {
        TRANSFER_UNSPECIFIED = 0,
        TRANSFER_LINEAR = 1,
        TRANSFER_SRGB = 2,
        TRANSFER_170M = 3,
        TRANSFER_GAMMA22 = 4,
        TRANSFER_GAMMA28 = 5,
        TRANSFER_ST2084 = 6,
        TRANSFER_HLG = 7,
        // The numbering jumps from 7 to 0x40 for this second group, so the enumerators cannot
        // serve as indices into a compact table.
        TRANSFER_240M = 0x40,
        TRANSFER_XVYCC = 0x41,
        TRANSFER_BT1361 = 0x42,
        TRANSFER_ST428 = 0x43,
        TRANSFER_VENDOR_START = 0x80,
        TRANSFER_OTHER = 0xFF,
    };

    // MATRIX_BT2020 is the non-constant luminance form, as the separate MATRIX_BT2020_CONSTANT
    // shows. Swapping the two decodes to wrong colours without any error.
    enum matrix_t : uint32_t {
        MATRIX_UNSPECIFIED = 0,
        MATRIX_BT709 = 1,
        MATRIX_FCC47_73_682 = 2,
        MATRIX_BT601 = 3,
        MATRIX_240M = 4,
        MATRIX_BT2020 = 5,
        MATRIX_BT2020_CONSTANT = 6,
        MATRIX_VENDOR_START = 0x80,
        MATRIX_OTHER = 0xFF,
    };
};

// Type indices of the standard parameters and structures.
enum C2ParamIndexKind : uint32_t {
    // structures that are only used as fields
    kParamIndexGopLayer = 0x0001,
    // A separate index is needed because kParamIndexPictureQuantization already names the
    // parameter, which holds an array of these structures. The element and the array must not
    // share one index.
    kParamIndexPictureQuantization_Struct = 0x0002,

    // component and port parameters
    kParamIndexApiLevel = 0x0800,
    // The numbers are written out and have gaps (0x080D, and 0x081F to 0x0822), so adding an entry
    // does not shift those after it. An index is part of a parameter's identity: give a new entry
    // an unused number and leave the existing ones alone.
    kParamIndexApiFeatures = 0x0801,
    kParamIndexName = 0x0802,
    kParamIndexAliases = 0x0803,
    kParamIndexKind = 0x0804,
    kParamIndexDomain = 0x0805,
    kParamIndexAttributes = 0x0806,
    kParamIndexTimeStretch = 0x0807,
    kParamIndexProfileLevel = 0x0808,
    kParamIndexInitData = 0x0809,
    kParamIndexSupplementalData = 0x080A,
    kParamIndexSubscribedSupplementalData = 0x080B,
    kParamIndexMediaType = 0x080C,
    kParamIndexDelay = 0x080E,
    // The request shares the core number of the actual delay and differs by the flag alone. Code
    // that strips or ignores the flag would confuse the delay a client asks for with the one in
    // effect.
    kParamIndexDelayRequest = kParamIndexDelay | C2Param::CoreIndex::IS_REQUEST_FLAG,
    kParamIndexMaxReferenceAge = 0x080F,
    kParamIndexMaxReferenceCount = 0x0810,
    kParamIndexReorderBufferDepth = 0x0811,
    kParamIndexReorderKey = 0x0812,
    kParamIndexStreamCount = 0x0813,
    kParamIndexSubscribedParamIndices = 0x0814,
    kParamIndexSuggestedBufferCount = 0x0815,
    kParamIndexBatchSize = 0x0816,
    kParamIndexCurrentWork = 0x0817,
    kParamIndexLastWorkQueued = 0x0818,
    kParamIndexAllocators = 0x0819,
    kParamIndexBlockPools = 0x081A,
    kParamIndexBufferType = 0x081B,
    kParamIndexUsage = 0x081C,
    kParamIndexOutOfMemory = 0x081D,
    kParamIndexMaxBufferSize = 0x081E,
    kParamIndexOperatingRate = 0x0823,
    kParamIndexRealTimePriority = 0x0824,
    kParamIndexSecureMode = 0x0825,

    // coding
    kParamIndexBitrate = 0x1000,
    kParamIndexBitrateMode = 0x1001,
    kParamIndexQuality = 0x1002,
    kParamIndexComplexity = 0x1003,
    kParamIndexPrependHeaderMode = 0x1004,

    // pictures
    kParamIndexPictureSize = 0x1800,
    kParamIndexCropRect = 0x1801,
    // An alias, not a new number: C2RectStruct is described under the name Rect, while the crop
    // parameter uses kParamIndexCropRect. Both must stay equal for the structure and the parameter
    // to carry the same index.
    kParamIndexRect = kParamIndexCropRect,
    kParamIndexPixelFormat = 0x1802,
    kParamIndexRotation = 0x1803,
    kParamIndexPixelAspectRatio = 0x1804,
    kParamIndexColorAspects = 0x1809,
    kParamIndexHdrStaticMetadata = 0x180A,
    // Default aspects have an index apart from kParamIndexColorAspects though both parameters use
    // C2ColorAspectsStruct, so a supplied fallback cannot be mistaken for the aspects that
    // describe the stream.
    kParamIndexDefaultColorAspects = 0x180B,
    kParamIndexPictureTypeMask = 0x180F,
    kParamIndexPictureType = 0x1810,
    kParamIndexPictureQuantization = 0x1812,

    // video
    kParamIndexFrameRate = 0x2000,
    kParamIndexMaxBitrate = 0x2001,
    kParamIndexMaxFrameRate = 0x2002,
    kParamIndexMaxPictureSize = 0x2003,
    kParamIndexGop = 0x2004,
    kParamIndexSyncFrameInterval = 0x2005,
    // Despite its name this is an ordinary index without IS_REQUEST_FLAG, unlike
    // kParamIndexDelayRequest.
    kParamIndexRequestSyncFrame = 0x2006,
    kParamIndexTemporalLayering = 0x2007,
    kParamIndexLayerIndex = 0x2008,
    kParamIndexLayerCount = 0x2009,
    kParamIndexIntraRefresh = 0x200A,

    // images
    kParamIndexTileLayout = 0x2800,
    kParamIndexTileHandling = 0x2801,
};

// ---- simple values -------------------------------------------------------------------------

typedef C2SimpleValueStruct<int32_t> C2Int32Value;
typedef C2SimpleValueStruct<uint32_t> C2Uint32Value;
typedef C2SimpleValueStruct<int64_t> C2Int64Value;
typedef C2SimpleValueStruct<uint64_t> C2Uint64Value;
typedef C2SimpleValueStruct<float> C2FloatValue;
typedef C2SimpleValueStruct<C2EasyEnum<c2_bool_t>> C2EasyBoolValue;

// A byte blob, the flexible field "value".
struct C2BlobValue {
    // FlexType and FLEX_SIZE describe one element of the variable part. As an element is one byte,
    // the flexible count of a blob equals its length: 20 bytes of data need a count of 20.
    typedef uint8_t FlexType;
    enum : uint32_t { FLEX_SIZE = 1 };

    // A zero-length array (a compiler extension) adds no storage to the structure; the bytes lie
    // directly behind it. A C2BlobValue made on the stack has no room for data, so the owner must
    // allocate the extra bytes.
    uint8_t value[0];

    // The count is accepted but not stored, and the bytes are left uninitialized. The caller has
    // to fill them, and the length has to come from the size of the enclosing parameter.
    explicit C2BlobValue(size_t) {}

    static const std::vector<C2FieldDescriptor> FieldList() {
        // The description is written by hand: extent 0 marks the field as flexible, followed by
        // its name, offset 0 and an element size of 1. It has to change together with the member
        // and FLEX_SIZE.
        return {C2FieldDescriptor(C2FieldDescriptor::BLOB, 0, "value", 0, 1)};
    }
};

// ---- structures ----------------------------------------------------------------------------

struct C2PictureSizeStruct {
    uint32_t width;
    uint32_t height;

    C2PictureSizeStruct() : width(0), height(0) {}
    C2PictureSizeStruct(uint32_t width_, uint32_t height_) : width(width_), height(height_) {}

    // The name given here also selects the index, kParamIndexPictureSize, so it must match an
    // entry of C2ParamIndexKind. The field strings are the names under which the fields are
    // described, independent of the member names.
    DEFINE_AND_DESCRIBE_C2STRUCT(PictureSize)
    C2FIELD(width, "width")
    C2FIELD(height, "height")
};

struct C2RectStruct {
    uint32_t width;
    uint32_t height;
    uint32_t left;
    uint32_t top;

    C2RectStruct() : width(0), height(0), left(0), top(0) {}
    // Size comes before position, and the position may be left out: C2RectStruct(1920, 1080)
    // starts at the origin, and C2RectStruct(1280, 720, 320, 180) starts at left 320, top 180. All
    // four are uint32_t, so a swapped pair compiles silently.
    C2RectStruct(uint32_t width_, uint32_t height_, uint32_t left_ = 0, uint32_t top_ = 0)
        : width(width_), height(height_), left(left_), top(top_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(Rect)
    C2FIELD(width, "width")
    C2FIELD(height, "height")
    C2FIELD(left, "left")
    C2FIELD(top, "top")
};

struct C2ProfileLevelStruct {
    C2Config::profile_t profile;
    C2Config::level_t level;

    // With both arguments defaulted this is also the default constructor, giving an unused profile
    // and level. It is not explicit, so a lone profile converts implicitly and gets LEVEL_UNUSED.
    // That the two belong to the same codec is not checked.
    C2ProfileLevelStruct(C2Config::profile_t profile_ = C2Config::PROFILE_UNUSED,
                         C2Config::level_t level_ = C2Config::LEVEL_UNUSED)
        : profile(profile_), level(level_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(ProfileLevel)
    C2FIELD(profile, "profile")
    C2FIELD(level, "level")
};

struct C2ColorAspectsStruct {
    C2Color::range_t range;
    C2Color::primaries_t primaries;
    C2Color::transfer_t transfer;
    C2Color::matrix_t matrix;

    C2ColorAspectsStruct()
        : range(C2Color::RANGE_UNSPECIFIED),
          primaries(C2Color::PRIMARIES_UNSPECIFIED),
          transfer(C2Color::TRANSFER_UNSPECIFIED),
          matrix(C2Color::MATRIX_UNSPECIFIED) {}
    // The four arguments have distinct enumeration types, so passing them in the wrong order fails
    // to compile.
    C2ColorAspectsStruct(C2Color::range_t range_, C2Color::primaries_t primaries_,
                         C2Color::transfer_t transfer_, C2Color::matrix_t matrix_)
        : range(range_), primaries(primaries_), transfer(transfer_), matrix(matrix_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(ColorAspects)
    C2FIELD(range, "range")
    C2FIELD(primaries, "primaries")
    C2FIELD(transfer, "transfer")
    C2FIELD(matrix, "matrix")
};

// One layer of a group of pictures: the picture types it holds and how many of them.
struct C2GopLayerStruct {
    // May hold several picture types as a mask. The trailing underscore is only in the member; the
    // field is described as "type".
    C2Config::picture_type_t type_;
    uint32_t count;

    C2GopLayerStruct() : type_(C2Config::picture_type_t(0)), count(0) {}
    // Takes the types as uint32_t because OR-ing enumerators yields an integer:
    // C2GopLayerStruct(P_FRAME | B_FRAME, 2), with the names qualified by C2Config, needs no cast
    // from the caller and stores the mask 12.
    C2GopLayerStruct(uint32_t type, uint32_t count_)
        : type_(C2Config::picture_type_t(type)), count(count_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(GopLayer)
    C2FIELD(type_, "type")
    C2FIELD(count, "count")
};

// Quantization bounds for the pictures of some types.
struct C2PictureQuantizationStruct {
    C2Config::picture_type_t type_;
    int32_t min;
    int32_t max;

    // The defaults bound nothing: the mask names no picture type and the limits span the whole
    // int32_t range. Setting only one limit later leaves the other side open.
    C2PictureQuantizationStruct()
        : type_(C2Config::picture_type_t(0)), min(INT32_MIN), max(INT32_MAX) {}
    // Stores the limits as given; min <= max is left to the caller or to whoever validates the
    // parameter.
    C2PictureQuantizationStruct(uint32_t type, int32_t min_, int32_t max_)
        : type_(C2Config::picture_type_t(type)), min(min_), max(max_) {}

    // The index, _type and FieldList are spelled out because the describing macro would derive
    // kParamIndexPictureQuantization from the structure's name, and that index belongs to the
    // array parameter.
    enum : uint32_t { CORE_INDEX = kParamIndexPictureQuantization_Struct };
    typedef C2PictureQuantizationStruct _type;
    static const std::vector<C2FieldDescriptor> FieldList() {
        // No commas appear between the entries because C2FIELD supplies its own; adding them would
        // break the initializer list. C2FIELD finds the members through _type.
        return {C2FIELD(type_, "type") C2FIELD(min, "min") C2FIELD(max, "max")};
    }
};

struct C2IntraRefreshStruct {
    C2Config::intra_refresh_mode_t mode;
    float period;

    // A default structure is off with a period of 0, so a reader should check the mode before
    // using the period, for instance as a divisor.
    C2IntraRefreshStruct() : mode(C2Config::INTRA_REFRESH_DISABLED), period(0.f) {}
    C2IntraRefreshStruct(C2Config::intra_refresh_mode_t mode_, float period_)
        : mode(mode_), period(period_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(IntraRefresh)
    C2FIELD(mode, "mode")
    C2FIELD(period, "period")
};

// Temporal layers: the layer count, how many of them are B layers, and the bitrate share up to
// each layer (flexible).
struct C2TemporalLayeringStruct {
    uint32_t layerCount;
    uint32_t bLayerCount;
    // Running totals, not separate shares: layers taking 50, 30 and 20 percent are given as 0.5,
    // 0.8 and 1.0. The number of elements is fixed at allocation and is not tied to layerCount, so
    // bound a loop by the actual element count.
    float bitrateRatios[];

    // The unnamed first argument is the flexible count, consumed by the allocation and not kept
    // here. The ratios stay uninitialized until the caller writes them, and bLayerCount is not
    // checked against layerCount.
    C2TemporalLayeringStruct(size_t, uint32_t layerCount_ = 0, uint32_t bLayerCount_ = 0)
        : layerCount(layerCount_), bLayerCount(bLayerCount_) {}

    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(TemporalLayering, bitrateRatios)
    C2FIELD(layerCount, "layer-count")
    C2FIELD(bLayerCount, "b-layer-count")
    C2FIELD(bitrateRatios, "bitrate-ratios")
};

// Tiles of an image: tile size, tiles across and down, and their order.
struct C2TileLayoutStruct {
    C2PictureSizeStruct tile;
    uint32_t columnCount;
    uint32_t rowCount;
    // Gives the position of a tile in the sequence: in the only order defined it is row *
    // columnCount + column. With 8 columns, the tile at row 2, column 3 is number 19, counting
    // from 0.
    C2Config::scan_order_t order;

    C2TileLayoutStruct()
        : tile(), columnCount(0), rowCount(0), order(C2Config::SCAN_LEFT_TO_RIGHT_THEN_DOWN) {}
    // The counts are taken as given, not computed from an image size. A 4096x3072 image with
    // 512x512 tiles needs 8 columns and 6 rows.
    C2TileLayoutStruct(C2PictureSizeStruct tile_, uint32_t columnCount_, uint32_t rowCount_,
                       C2Config::scan_order_t order_ = C2Config::SCAN_LEFT_TO_RIGHT_THEN_DOWN)
        : tile(tile_), columnCount(columnCount_), rowCount(rowCount_), order(order_) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(TileLayout)
    C2FIELD(tile, "tile")
    C2FIELD(columnCount, "columns")
    C2FIELD(rowCount, "rows")
    C2FIELD(order, "order")
};

// ---- parameters ----------------------------------------------------------------------------

typedef C2GlobalParam<C2Setting, C2StringValue, kParamIndexName> C2ComponentNameSetting;
typedef C2GlobalParam<C2Setting, C2StringValue, kParamIndexAliases> C2ComponentAliasesSetting;
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Component::kind_t>, kParamIndexKind>
        C2ComponentKindSetting;
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Component::domain_t>, kParamIndexDomain>
        C2ComponentDomainSetting;
// attrib_t is 64 bits wide, unlike the 32-bit kind and domain, so the three value structures are
// not interchangeable in size.
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Component::attrib_t>, kParamIndexAttributes>
        C2ComponentAttributesDescriptor;
typedef C2GlobalParam<C2Tuning, C2FloatValue, kParamIndexTimeStretch> C2ComponentTimeStretchTuning;
typedef C2StreamParam<C2Info, C2ProfileLevelStruct, kParamIndexProfileLevel>
        C2StreamProfileLevelInfo;
typedef C2StreamParam<C2Info, C2BlobValue, kParamIndexInitData> C2StreamInitDataInfo;
typedef C2PortParam<C2Setting, C2StringValue, kParamIndexMediaType> C2PortMediaTypeSetting;
typedef C2StreamParam<C2Setting, C2StringValue, kParamIndexMediaType> C2StreamMediaTypeSetting;
// A port parameter comes as an input and an output type, and each needs its own key: "input.delay"
// and "output.delay".
typedef C2PortParam<C2Tuning, C2Uint32Value, kParamIndexDelay> C2PortActualDelayTuning;
typedef C2PortParam<C2Tuning, C2Uint32Value, kParamIndexDelayRequest> C2PortRequestedDelayTuning;
// Reuses kParamIndexDelay; only the global scope separates the component's own delay from those of
// its ports. Compare full parameter types, not just core indices.
typedef C2GlobalParam<C2Tuning, C2Uint32Value, kParamIndexDelay> C2ActualPipelineDelayTuning;
// The elements match C2Allocator::id_t, which is uint32_t. Block pool ids in the next parameter
// are 64 bits wide, so copying them through this type would cut them.
typedef C2PortParam<C2Tuning, C2SimpleArrayStruct<uint32_t>, kParamIndexAllocators>
        C2PortAllocatorsTuning;
typedef C2PortParam<C2Tuning, C2SimpleArrayStruct<uint64_t>, kParamIndexBlockPools>
        C2PortBlockPoolsTuning;
// Carries the 64 bits of C2MemoryUsage::expected as a plain number; the single-argument
// constructor of C2MemoryUsage turns it back into a usage.
typedef C2StreamParam<C2Tuning, C2Uint64Value, kParamIndexUsage> C2StreamUsageTuning;
typedef C2StreamParam<C2Info, C2Uint32Value, kParamIndexMaxBufferSize> C2StreamMaxBufferSizeInfo;
typedef C2GlobalParam<C2Tuning, C2FloatValue, kParamIndexOperatingRate> C2OperatingRateTuning;
typedef C2GlobalParam<C2Tuning, C2Int32Value, kParamIndexRealTimePriority> C2RealTimePriorityTuning;
typedef C2GlobalParam<C2Tuning, C2SimpleValueStruct<C2Config::secure_mode_t>, kParamIndexSecureMode>
        C2SecureModeTuning;
typedef C2StreamParam<C2Info, C2Uint32Value, kParamIndexBitrate> C2StreamBitrateInfo;
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<C2Config::bitrate_mode_t>,
                      kParamIndexBitrateMode>
        C2StreamBitrateModeTuning;
typedef C2StreamParam<C2Tuning, C2Uint32Value, kParamIndexQuality> C2StreamQualityTuning;
typedef C2StreamParam<C2Tuning, C2Uint32Value, kParamIndexComplexity> C2StreamComplexityTuning;
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Config::prepend_header_mode_t>,
                      kParamIndexPrependHeaderMode>
        C2PrependHeaderModeSetting;
typedef C2StreamParam<C2Info, C2PictureSizeStruct, kParamIndexPictureSize> C2StreamPictureSizeInfo;
typedef C2StreamParam<C2Info, C2RectStruct, kParamIndexCropRect> C2StreamCropRectInfo;
typedef C2StreamParam<C2Info, C2Uint32Value, kParamIndexPixelFormat> C2StreamPixelFormatInfo;
typedef C2StreamParam<C2Info, C2Int32Value, kParamIndexRotation> C2StreamRotationInfo;
typedef C2StreamParam<C2Info, C2ColorAspectsStruct, kParamIndexColorAspects>
        C2StreamColorAspectsInfo;
typedef C2StreamParam<C2Tuning, C2ColorAspectsStruct, kParamIndexDefaultColorAspects>
        C2StreamColorAspectsTuning;
typedef C2StreamParam<C2Info, C2SimpleValueStruct<C2Config::picture_type_t>, kParamIndexPictureType>
        C2StreamPictureTypeInfo;
typedef C2StreamParam<C2Tuning, C2SimpleArrayStruct<C2PictureQuantizationStruct>,
                      kParamIndexPictureQuantization>
        C2StreamPictureQuantizationTuning;
typedef C2StreamParam<C2Info, C2FloatValue, kParamIndexFrameRate> C2StreamFrameRateInfo;
typedef C2StreamParam<C2Tuning, C2SimpleArrayStruct<C2GopLayerStruct>, kParamIndexGop>
        C2StreamGopTuning;
typedef C2StreamParam<C2Tuning, C2Int64Value, kParamIndexSyncFrameInterval>
        C2StreamSyncFrameIntervalTuning;
typedef C2StreamParam<C2Tuning, C2EasyBoolValue, kParamIndexRequestSyncFrame>
        C2StreamRequestSyncFrameTuning;
// Flexible through bitrateRatios, so it has to be allocated with a ratio count, even when that
// count is 0.
typedef C2StreamParam<C2Tuning, C2TemporalLayeringStruct, kParamIndexTemporalLayering>
        C2StreamTemporalLayeringTuning;
typedef C2StreamParam<C2Tuning, C2IntraRefreshStruct, kParamIndexIntraRefresh>
        C2StreamIntraRefreshTuning;
typedef C2StreamParam<C2Info, C2TileLayoutStruct, kParamIndexTileLayout> C2StreamTileLayoutInfo;
typedef C2StreamParam<C2Tuning, C2Uint32Value, kParamIndexMaxReferenceCount>
        C2StreamMaxReferenceCountTuning;
typedef C2StreamParam<C2Tuning, C2Uint32Value, kParamIndexMaxReferenceAge>
        C2StreamMaxReferenceAgeTuning;

typedef C2StreamParam<C2Setting, C2SimpleValueStruct<C2EasyEnum<C2BufferData::type_t>>,
                      kParamIndexBufferType>
        C2StreamBufferTypeSetting;

// ---- keys ----------------------------------------------------------------------------------

constexpr char C2_PARAMKEY_COMPONENT_NAME[] = "component.name";
// Keys are matched as text. These arrays have internal linkage, so each translation unit may have
// a copy at another address: compare contents, never pointers.
constexpr char C2_PARAMKEY_COMPONENT_ALIASES[] = "component.aliases";
constexpr char C2_PARAMKEY_COMPONENT_KIND[] = "component.kind";
constexpr char C2_PARAMKEY_COMPONENT_DOMAIN[] = "component.domain";
constexpr char C2_PARAMKEY_COMPONENT_ATTRIBUTES[] = "component.attributes";
// The prefix does not reveal the scope: this key begins with "input." although
// C2ComponentTimeStretchTuning is a global parameter.
constexpr char C2_PARAMKEY_TIME_STRETCH[] = "input.time-stretch";
constexpr char C2_PARAMKEY_PROFILE_LEVEL[] = "coded.pl";
constexpr char C2_PARAMKEY_INIT_DATA[] = "coded.init-data";
constexpr char C2_PARAMKEY_INPUT_MEDIA_TYPE[] = "input.media-type";
constexpr char C2_PARAMKEY_OUTPUT_MEDIA_TYPE[] = "output.media-type";
constexpr char C2_PARAMKEY_INPUT_DELAY[] = "input.delay";
constexpr char C2_PARAMKEY_OUTPUT_DELAY[] = "output.delay";
constexpr char C2_PARAMKEY_INPUT_DELAY_REQUEST[] = "input.delay.requested";
constexpr char C2_PARAMKEY_OUTPUT_DELAY_REQUEST[] = "output.delay.requested";
constexpr char C2_PARAMKEY_PIPELINE_DELAY[] = "algo.delay";
constexpr char C2_PARAMKEY_INPUT_ALLOCATORS[] = "input.buffers.allocator-ids";
constexpr char C2_PARAMKEY_OUTPUT_ALLOCATORS[] = "output.buffers.allocator-ids";
constexpr char C2_PARAMKEY_INPUT_BLOCK_POOLS[] = "input.buffers.pool-ids";
constexpr char C2_PARAMKEY_OUTPUT_BLOCK_POOLS[] = "output.buffers.pool-ids";
constexpr char C2_PARAMKEY_INPUT_STREAM_USAGE[] = "input.buffers.usage";
constexpr char C2_PARAMKEY_OUTPUT_STREAM_USAGE[] = "output.buffers.usage";
constexpr char C2_PARAMKEY_INPUT_MAX_BUFFER_SIZE[] = "input.buffers.max-size";
constexpr char C2_PARAMKEY_OUTPUT_MAX_BUFFER_SIZE[] = "output.buffers.max-size";
constexpr char C2_PARAMKEY_OPERATING_RATE[] = "algo.rate";
constexpr char C2_PARAMKEY_PRIORITY[] = "algo.priority";
constexpr char C2_PARAMKEY_SECURE_MODE[] = "algo.secure-mode";
constexpr char C2_PARAMKEY_BITRATE[] = "coded.bitrate";
constexpr char C2_PARAMKEY_BITRATE_MODE[] = "algo.bitrate-mode";
constexpr char C2_PARAMKEY_QUALITY[] = "algo.quality";
constexpr char C2_PARAMKEY_COMPLEXITY[] = "algo.complexity";
constexpr char C2_PARAMKEY_PREPEND_HEADER_MODE[] = "output.buffers.prepend-header";
// "raw" and "coded" name the side of the codec, not the port. Raw pictures are the output of a
// decoder but the input of an encoder, so the direction to pair with this key depends on the kind
// of component.
constexpr char C2_PARAMKEY_PICTURE_SIZE[] = "raw.size";
constexpr char C2_PARAMKEY_STREAM_PICTURE_SIZE[] = "coded.size";
constexpr char C2_PARAMKEY_CROP_RECT[] = "raw.crop";
constexpr char C2_PARAMKEY_CODED_CROP_RECT[] = "coded.crop";
constexpr char C2_PARAMKEY_PIXEL_FORMAT[] = "raw.pixel-format";
constexpr char C2_PARAMKEY_CODED_PIXEL_FORMAT[] = "coded.pixel-format";
constexpr char C2_PARAMKEY_ROTATION[] = "raw.rotation";
constexpr char C2_PARAMKEY_VUI_ROTATION[] = "coded.vui.rotation";
constexpr char C2_PARAMKEY_COLOR_ASPECTS[] = "raw.color";
constexpr char C2_PARAMKEY_VUI_COLOR_ASPECTS[] = "coded.vui.color";
constexpr char C2_PARAMKEY_DEFAULT_COLOR_ASPECTS[] = "default.color";
// The constants of this pair say input and output while the strings say raw and coded, which
// coincide for an encoder only.
constexpr char C2_PARAMKEY_INPUT_PICTURE_TYPE[] = "raw.picture-type";
constexpr char C2_PARAMKEY_OUTPUT_PICTURE_TYPE[] = "coded.picture-type";
constexpr char C2_PARAMKEY_PICTURE_QUANTIZATION[] = "coding.qp";
constexpr char C2_PARAMKEY_FRAME_RATE[] = "coded.frame-rate";
constexpr char C2_PARAMKEY_GOP[] = "coding.gop";
constexpr char C2_PARAMKEY_SYNC_FRAME_INTERVAL[] = "coding.sync-frame-interval";
constexpr char C2_PARAMKEY_REQUEST_SYNC_FRAME[] = "coding.request-sync-frame";
constexpr char C2_PARAMKEY_TEMPORAL_LAYERING[] = "coding.temporal-layering";
constexpr char C2_PARAMKEY_INTRA_REFRESH[] = "coding.intra-refresh";
constexpr char C2_PARAMKEY_TILE_LAYOUT[] = "coded.tile-layout";
constexpr char C2_PARAMKEY_INPUT_MAX_REFERENCE_COUNT[] = "input.reference.max-count";
constexpr char C2_PARAMKEY_OUTPUT_MAX_REFERENCE_COUNT[] = "output.reference.max-count";
constexpr char C2_PARAMKEY_INPUT_MAX_REFERENCE_AGE[] = "input.reference.max-age";
constexpr char C2_PARAMKEY_OUTPUT_MAX_REFERENCE_AGE[] = "output.reference.max-age";
constexpr char C2_PARAMKEY_INPUT_STREAM_BUFFER_TYPE[] = "input.buffers.type";
constexpr char C2_PARAMKEY_OUTPUT_STREAM_BUFFER_TYPE[] = "output.buffers.type";

#endif  // KYN_PLATFORM_CODEC2_C2CONFIG_H
