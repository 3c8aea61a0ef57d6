/*
 * Declares the Codec2 parameters that carry encoder extension settings between a client and the
 * component. Each parameter is built in three steps that must agree: a core index in the enum, a
 * structure that describes its fields, and a typedef that binds the two to a parameter kind. Apart
 * from one global info value holding an address, the typedefs are tunings on a stream's input
 * side. Most structures hold just an on/off word; the others add values that go with the switch.
 */
#pragma once

// Feature switches and tunings of the encoder extension.

#include <stddef.h>
#include <stdint.h>

#include <C2Param.h>
#include <C2ParamDef.h>

// Part of each parameter's type, so two parameters must never share a value, and renumbering one
// changes what existing callers address. The sequence skips 0xE00F.
enum : uint32_t {
    kParamIndexKynExtSvr = 0xE009,
    kParamIndexKynExtVencVilte = 0xE00A,
    kParamIndexKynExtSmvr = 0xE00B,
    kParamIndexKynExtHfvr = 0xE00C,
    kParamIndexKynExtWfd = 0xE00D,
    kParamIndexKynExtHeifEnc = 0xE00E,
    kParamIndexKynExtWechat = 0xE010,
    kParamIndexKynExtHighquality = 0xE011,
    kParamIndexKynExtQpmap = 0xE012,
    kParamIndexKynExtIntfImplThiz = 0xE013,
    kParamIndexKynExtFrameLevelQp = 0xE014,
    kParamIndexKynExtHdr = 0xE015,
};

// The name is pasted into both the structure and, by the Codec2 macro, its index constant:
// KynExtSvr gives C2KynExtSvrStruct and needs kParamIndexKynExtSvr. A new switch therefore needs
// an enum entry with the same suffix.
#define KYN_FEATURE_SWITCH_STRUCT(name)    \
    struct C2##name##Struct {              \
        uint32_t featureOn = 0;            \
        DEFINE_AND_DESCRIBE_C2STRUCT(name) \
        C2FIELD(featureOn, "feature-on")   \
    };

KYN_FEATURE_SWITCH_STRUCT(KynExtSvr)
KYN_FEATURE_SWITCH_STRUCT(KynExtVencVilte)
KYN_FEATURE_SWITCH_STRUCT(KynExtSmvr)
KYN_FEATURE_SWITCH_STRUCT(KynExtHfvr)
KYN_FEATURE_SWITCH_STRUCT(KynExtHeifEnc)
KYN_FEATURE_SWITCH_STRUCT(KynExtWechat)
KYN_FEATURE_SWITCH_STRUCT(KynExtHighquality)
KYN_FEATURE_SWITCH_STRUCT(KynExtHdr)

#undef KYN_FEATURE_SWITCH_STRUCT

struct C2KynExtWfdStruct {
    uint32_t featureOn = 0;
    uint32_t dummyNalEnabled = 0;
    uint32_t sliceCount = 0;
    uint32_t lowLatencyEnabled = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynExtWfd)
    C2FIELD(featureOn, "feature-on")
    C2FIELD(dummyNalEnabled, "dummy-nal-enabled")
    C2FIELD(sliceCount, "slice-count")
    C2FIELD(lowLatencyEnabled, "low-latency-enabled")
};

// Variable-length structure: data adds nothing to the fixed size, has to stay the last member, and
// gets its length when the parameter is allocated.
struct C2KynExtQpmapStruct {
    uint32_t featureOn;
    uint32_t mode;
    int32_t frameLevelQp;
    uint8_t data[];  // the QP map

    // flexCount comes first because Codec2 passes the element count ahead of the other arguments.
    // The constructor ignores it and leaves data unwritten, so the creator fills the map after
    // allocation.
    explicit C2KynExtQpmapStruct(size_t flexCount = 0, uint32_t featureOn_ = 0, uint32_t mode_ = 0,
                                 int32_t frameLevelQp_ = 0)
        : featureOn(featureOn_), mode(mode_), frameLevelQp(frameLevelQp_) {
        (void)flexCount;
    }

    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(KynExtQpmap, data)
    C2FIELD(featureOn, "feature-on")
    C2FIELD(mode, "mode")
    C2FIELD(frameLevelQp, "frame-level-qp")
    C2FIELD(data, "data")
};

struct C2KynExtFrameLevelQpStruct {
    uint32_t featureOn = 0;
    int32_t value = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynExtFrameLevelQp)
    C2FIELD(featureOn, "feature-on")
    C2FIELD(value, "value")
};

// The index is passed explicitly and has to be the one belonging to the structure in the same
// line.
typedef C2StreamParam<C2Tuning, C2KynExtSvrStruct, kParamIndexKynExtSvr>::input
        C2StreamKynExtSvrTuning;
typedef C2StreamParam<C2Tuning, C2KynExtVencVilteStruct, kParamIndexKynExtVencVilte>::input
        C2StreamKynExtVencVilteTuning;
typedef C2StreamParam<C2Tuning, C2KynExtSmvrStruct, kParamIndexKynExtSmvr>::input
        C2StreamKynExtSmvrTuning;
typedef C2StreamParam<C2Tuning, C2KynExtHfvrStruct, kParamIndexKynExtHfvr>::input
        C2StreamKynExtHfvrTuning;
typedef C2StreamParam<C2Tuning, C2KynExtWfdStruct, kParamIndexKynExtWfd>::input
        C2StreamKynExtWfdTuning;
typedef C2StreamParam<C2Tuning, C2KynExtHeifEncStruct, kParamIndexKynExtHeifEnc>::input
        C2StreamKynExtHeifEncTuning;
typedef C2StreamParam<C2Tuning, C2KynExtWechatStruct, kParamIndexKynExtWechat>::input
        C2StreamKynExtWechatTuning;
typedef C2StreamParam<C2Tuning, C2KynExtHighqualityStruct, kParamIndexKynExtHighquality>::input
        C2StreamKynExtHighqualityTuning;
typedef C2StreamParam<C2Tuning, C2KynExtQpmapStruct, kParamIndexKynExtQpmap>::input
        C2StreamKynExtQpmapTuning;
// Holds the extension object's own address for its static setters: constant, never written by
// a client.
typedef C2GlobalParam<C2Info, C2SimpleValueStruct<uint64_t>, kParamIndexKynExtIntfImplThiz>
        C2KynExtIntfImplThizInfo;
typedef C2StreamParam<C2Tuning, C2KynExtFrameLevelQpStruct, kParamIndexKynExtFrameLevelQp>::input
        C2StreamKynExtFrameLevelQpTuning;
typedef C2StreamParam<C2Tuning, C2KynExtHdrStruct, kParamIndexKynExtHdr>::input
        C2StreamKynExtHdrTuning;
