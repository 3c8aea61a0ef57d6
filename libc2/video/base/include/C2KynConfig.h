#pragma once

// Vendor parameter structures of the framework and the encoder, and the infos the framework
// attaches to buffers. Field names are the sub-keys clients address.

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include <C2Param.h>
#include <C2ParamDef.h>

class C2Buffer;

enum : uint32_t {
    // Sub-structures used as field types.
    kParamIndexKynFrameSize = 0x8001,
    kParamIndexKynCropRect = 0x8002,
    kParamIndexKynRotation = 0x8003,
    kParamIndexKynBatchConfig = 0x8004,

    // Base vendor group.
    kParamIndexKynVdecOutputBufferMetadata = 0xA001,  // decoder side, unused by the encoder
    kParamIndexKynVencInputBufferMetadata = 0xA002,
    kParamIndexKynVencOutputBufferMetadata = 0xA003,
    kParamIndexKynEncodedFrameInfo = 0xA004,
    kParamIndexKynColorConvertConfig = 0xA006,
    kParamIndexKynBufferAllocParam = 0xA008,
    kParamIndexKynIntfImplThiz = 0xA009,
    kParamIndexKynVencForcePixelFormat = 0xA00B,
    kParamIndexKynVencRotation = 0xA00F,
    kParamIndexKynVencMaxInputReferenceCount = 0xA010,
    kParamIndexKynVencDynamicRefp = 0xA011,
    kParamIndexKynPictureSize = 0xA012,
    kParamIndexKynVencQpdelta = 0xA014,
    kParamIndexKynVencDynamicQp = 0xA015,
    kParamIndexKynVencAdaptiveResolution = 0xA016,
};

struct C2KynFrameSizeStruct {
    uint32_t width = 0;
    uint32_t height = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynFrameSize)
    C2FIELD(width, "width")
    C2FIELD(height, "height")
};

struct C2KynCropRectStruct {
    uint32_t reserved[4] = {};  // carries no field description
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t left = 0;
    uint32_t top = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynCropRect)
    C2FIELD(width, "width")
    C2FIELD(height, "height")
    C2FIELD(left, "left")
    C2FIELD(top, "top")
};

struct C2KynRotationStruct {
    int32_t flip = 0;
    int32_t value = 0;  // degrees

    DEFINE_AND_DESCRIBE_C2STRUCT(KynRotation)
    C2FIELD(flip, "flip")
    C2FIELD(value, "value")
};

// One picture of a batched buffer: its timestamp, and its byte offset and length in the buffer.
struct C2KynBatchConfigStruct {
    uint64_t timestamp = 0;
    uint32_t offset = 0;
    uint32_t length = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynBatchConfig)
    C2FIELD(timestamp, "timestamp")
    C2FIELD(offset, "offset")
    C2FIELD(length, "length")
};

// "batch-size" is what the sender claims; readers bound it by the array the info really holds
// (flexCount()).
struct C2KynVencInputBufferMetadataStruct {
    uint32_t batchSize;
    C2KynBatchConfigStruct batchConfig[];

    explicit C2KynVencInputBufferMetadataStruct(size_t flexCount = 0)
        : batchSize(static_cast<uint32_t>(flexCount)) {}

    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(KynVencInputBufferMetadata, batchConfig)
    C2FIELD(batchSize, "batch-size")
    C2FIELD(batchConfig, "batch-config")
};

struct C2KynVencOutputBufferMetadataStruct {
    uint32_t batchSize;
    C2KynBatchConfigStruct batchConfig[];

    explicit C2KynVencOutputBufferMetadataStruct(size_t flexCount = 0)
        : batchSize(static_cast<uint32_t>(flexCount)) {}

    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(KynVencOutputBufferMetadata, batchConfig)
    C2FIELD(batchSize, "batch-size")
    C2FIELD(batchConfig, "batch-config")
};

struct C2KynEncodedFrameInfoStruct {
    uint32_t isSingleNal = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynEncodedFrameInfo)
    C2FIELD(isSingleNal, "is-single-nal")
};

struct C2KynColorConvertConfigStruct {
    C2KynFrameSizeStruct frameSize;
    C2KynCropRectStruct cropRect;
    C2KynRotationStruct rotation;
    uint32_t pixelFormat = 0;
    uint64_t timestamp = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynColorConvertConfig)
    C2FIELD(frameSize, "frame-size")
    C2FIELD(cropRect, "crop-rect")
    C2FIELD(rotation, "rotation")
    C2FIELD(pixelFormat, "pixel-format")
    C2FIELD(timestamp, "timestamp")
};

struct C2KynBufferAllocParamStruct {
    uint64_t usage = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynBufferAllocParam)
    C2FIELD(usage, "usage")
};

struct C2KynVencDynamicRefpStruct {
    uint32_t refpType = 0;
    uint32_t refpValue = 0;
    uint32_t update = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynVencDynamicRefp)
    C2FIELD(refpType, "refp-type")
    C2FIELD(refpValue, "refp-value")
    C2FIELD(update, "update")
};

struct C2KynVencDynamicQpStruct {
    int32_t min = 0;
    int32_t max = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynVencDynamicQp)
    C2FIELD(min, "min")
    C2FIELD(max, "max")
};

struct C2KynVencAdaptiveResolutionStruct {
    uint32_t modified = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    DEFINE_AND_DESCRIBE_C2STRUCT(KynVencAdaptiveResolution)
    C2FIELD(modified, "modified")
    C2FIELD(width, "width")
    C2FIELD(height, "height")
};

typedef C2GlobalParam<C2Info, C2KynVencInputBufferMetadataStruct,
                      kParamIndexKynVencInputBufferMetadata>
        C2KynVencInputBufferMetadataInfo;
typedef C2GlobalParam<C2Info, C2KynVencOutputBufferMetadataStruct,
                      kParamIndexKynVencOutputBufferMetadata>
        C2KynVencOutputBufferMetadataInfo;
typedef C2PortParam<C2Setting, C2KynEncodedFrameInfoStruct, kParamIndexKynEncodedFrameInfo>::output
        C2PortKynEncodedFrameInfoSetting;
typedef C2GlobalParam<C2Info, C2KynColorConvertConfigStruct, kParamIndexKynColorConvertConfig>
        C2KynColorConvertConfigInfo;
typedef C2PortParam<C2Setting, C2KynBufferAllocParamStruct, kParamIndexKynBufferAllocParam>::output
        C2PortKynBufferAllocParamSetting;
// Holds the interface object's own address for its static setters: constant, never written by
// a client.
typedef C2GlobalParam<C2Info, C2SimpleValueStruct<uint64_t>, kParamIndexKynIntfImplThiz>
        C2KynIntfImplThizInfo;
typedef C2GlobalParam<C2Info, C2SimpleValueStruct<uint32_t>, kParamIndexKynVencForcePixelFormat>
        C2KynVencForcePixelFormatInfo;
typedef C2StreamParam<C2Info, C2KynRotationStruct, kParamIndexKynVencRotation>::output
        C2StreamKynRotationInfo;
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<uint32_t>,
                      kParamIndexKynVencMaxInputReferenceCount>::input
        C2StreamKynVencMaxInputReferenceCountTuning;
typedef C2StreamParam<C2Tuning, C2KynVencDynamicRefpStruct, kParamIndexKynVencDynamicRefp>::input
        C2StreamKynVencDynamicRefpTuning;
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<int32_t>, kParamIndexKynVencQpdelta>::input
        C2StreamKynVencQpdeltaTuning;
typedef C2StreamParam<C2Tuning, C2KynVencDynamicQpStruct, kParamIndexKynVencDynamicQp>::input
        C2StreamKynVencDynamicQpTuning;
typedef C2StreamParam<C2Tuning, C2KynVencAdaptiveResolutionStruct,
                      kParamIndexKynVencAdaptiveResolution>::input
        C2StreamKynVencAdaptiveResolutionTuning;

namespace android {

// The buffer's info of T's index, shared with the buffer. C2_BAD_VALUE for an empty buffer,
// C2_NOT_FOUND when the buffer has no such info or when it is shorter than T's fixed part
// (infos may come from another process); `info` is left unchanged then.
// (The buffer type is a template parameter only so that this header needs no buffer header.)
template <typename T, typename Buffer = C2Buffer>
c2_status_t getBufferInfo(const std::shared_ptr<Buffer>& buffer, std::shared_ptr<const T>& info) {
    if (!buffer) return C2_BAD_VALUE;
    std::shared_ptr<const C2Info> found = buffer->getInfo(C2Param::Type(T::PARAM_TYPE));
    if (!found || found->size() < sizeof(T)) return C2_NOT_FOUND;
    info = std::static_pointer_cast<const T>(found);
    return C2_OK;
}

}  // namespace android
