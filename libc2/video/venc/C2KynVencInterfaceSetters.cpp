// Turns what a client asks of the encoder into the values it will work with. A setter gets the
// request as |me|, the value in force as |old| where it needs one, and the parameters it depends
// on; it corrects the request through me.set() and reads the corrected value back through me.v.
// SizeSetter and LayeringSetter report BadValue when they refuse something, while the other
// setters answer Ok even when they change the request. SizeSetter also writes the output size
// straight into the interface object, and the B-frame count parsed from the GOP becomes the input
// delay.
#define LOG_TAG "C2KynVenc"
#define LOG_NDEBUG 0  // the setters report at verbose level; the log's priority filters them

// The static setters of the encoder interface's parameters. They run inside config, under the
// interface's lock.

#include <math.h>

#include <algorithm>

#include <log/log.h>

#include "C2KynVencInterface.h"

namespace android {
namespace {

// The parameter carries the interface's address as an integer, which lets a static setter reach
// members that are not parameters, such as mOutputSize. Nothing here checks the address, so the
// object must be alive whenever a setter runs.
C2KynVenc::IntfImpl* InterfaceOf(const C2P<C2KynIntfImplThizInfo>& thiz) {
    return reinterpret_cast<C2KynVenc::IntfImpl*>(static_cast<uintptr_t>(thiz.v.value));
}

// A frame rate as a whole number of frames, saturated to the 32-bit range (0 for a negative
// rate or a NaN).
uint32_t WholeFrameRate(float rate) {
    // The negated comparison catches a NaN too; converting a NaN to an integer would be undefined.
    if (!(rate > 0.f)) return 0;
    // The bound is 2^32, which a float holds exactly, while UINT32_MAX has no exact float. Below
    // it the cast drops the fraction: 29.97 becomes 29.
    if (rate >= 4294967296.f) return UINT32_MAX;
    return static_cast<uint32_t>(rate);
}

// Tiles needed to cover |length| (16 for an unknown length, 0 for a tile of no size).
uint32_t TileCount(uint32_t length, uint32_t tile) {
    if (length == 0) return 16;
    if (tile == 0) return 0;
    // Rounds up, in 64 bits so that a length near UINT32_MAX cannot wrap: 1080 over tiles of 512
    // gives 1591 / 512 = 3.
    return static_cast<uint32_t>((uint64_t(length) + tile - 1) / tile);
}

// Holds a QP to 0..51 and lets -1 through: -2 becomes 0, 60 becomes 51, -1 stays -1.
int32_t ClampQp(int32_t qp) {
    if (qp == -1) return qp;  // not set
    return std::min(std::max(qp, 0), 51);
}

}  // namespace

// Puts back the old value of each side that fails and collects the failures in one result, so a
// caller can learn of both sides at once. |w| and |h| keep the requested numbers throughout, while
// me.v changes as sides are put back.
C2R C2KynVenc::IntfImpl::SizeSetter(bool, const C2P<C2StreamPictureSizeInfo::input>& old,
                                    C2P<C2StreamPictureSizeInfo::input>& me,
                                    const C2P<C2KynIntfImplThizInfo>& thiz,
                                    const C2P<C2StreamKynRotationInfo>& rotation) {
    C2R res = C2R::Ok();
    IntfImpl* self = InterfaceOf(thiz);
    const uint32_t w = me.v.width;
    const uint32_t h = me.v.height;
    if (self->mCanSwapWidthHeight.load(std::memory_order_acquire)) {
        // Either side may be the long one: each is held to the short and the long bound.
        const vcodec::SupportedProfileLevel& record = *self->mSupportedProfileLevel;
        if (w < record.minHeight || w > record.maxWidth) {
            res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.width)));
            ALOGE("BAD VALUE: Width %u not supported", w);
            me.set().width = old.v.width;
        }
        if (h < record.minHeight || h > record.maxWidth) {
            res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.height)));
            ALOGE("BAD VALUE: Height %u not supported", h);
            me.set().height = old.v.height;
        }
        // The side checks alone would let through a picture that is long both ways. With a maximum
        // of 4096x2160, a request for 4096x4096 passes them but exceeds the area, so both sides go
        // back. The area is that of the requested sides, in 64 bits to avoid overflow, even if one
        // was already put back.
        const uint64_t area = uint64_t(w) * h;
        const uint64_t minArea = uint64_t(record.minWidth) * record.minHeight;
        const uint64_t maxArea = uint64_t(record.maxWidth) * record.maxHeight;
        if (area < minArea || area > maxArea) {
            res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.width)));
            ALOGE("BAD VALUE: Resolution not supported, width %u, height %u", me.v.width,
                  me.v.height);
            me.set().width = old.v.width;
            me.set().height = old.v.height;
        }
    } else {
        // Without swapping, each side is checked on its own against the values its field was
        // declared to support.
        if (!me.F(me.v.width).supportsAtAll(w)) {
            res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.width)));
            ALOGE("BAD VALUE: Width %u not supported", w);
            me.set().width = old.v.width;
        }
        if (!me.F(me.v.height).supportsAtAll(h)) {
            res.plus(C2SettingResultBuilder::BadValue(me.F(me.v.height)));
            ALOGE("BAD VALUE: Height %u not supported", h);
            me.set().height = old.v.height;
        }
    }
    // Runs after the checks, so a refused side contributes its old value. A quarter turn swaps the
    // sides: 1920x1080 at 90 or 270 degrees comes out as 1080x1920.
    const bool turned = rotation.v.value == 90 || rotation.v.value == 270;
    self->mOutputSize->width = turned ? me.v.height : me.v.width;
    self->mOutputSize->height = turned ? me.v.width : me.v.height;
    return res;
}

// Allows at most one B frame in a row: a larger count in a layer that is exactly P|B becomes 1.
// Other layers keep their counts.
C2R C2KynVenc::IntfImpl::GopSetter(bool, C2P<C2StreamGopTuning::output>& me) {
    for (size_t i = 0; i < me.v.flexCount(); ++i) {
        const C2GopLayerStruct& layer = me.v.m.values[i];
        if (layer.type_ == (C2Config::P_FRAME | C2Config::B_FRAME) && layer.count >= 2) {
            me.set().m.values[i].count = 1;
        }
    }
    return C2R::Ok();
}

C2KynVenc::IntfImpl::ParsedGop C2KynVenc::IntfImpl::getParsedGop_l(
        const C2StreamGopTuning::output& gop) {
    ParsedGop parsed{1, 1, 0};
    if (!gop || gop.flexCount() == 0) return parsed;
    for (size_t i = 0; i < gop.flexCount(); ++i) {
        const C2GopLayerStruct& layer = gop.m.values[i];
        const bool iFrames = (layer.type_ & C2Config::I_FRAME) != 0;
        if (layer.count == UINT32_MAX) {
            // A zero is final: later layers multiply it and it stays 0.
            parsed.syncInterval = 0;
            if (!iFrames) parsed.iInterval = 0;
        } else {
            // A layer of |count| frames makes the interval count + 1 times as long. A factor that
            // would push the product past 32 bits is skipped, leaving the interval as it was.
            const uint64_t k = uint64_t(layer.count) + 1;
            if (uint64_t(parsed.syncInterval) * k <= UINT32_MAX) parsed.syncInterval *= uint32_t(k);
            if (!iFrames && uint64_t(parsed.iInterval) * k <= UINT32_MAX) {
                parsed.iInterval *= uint32_t(k);
            }
        }
        if (layer.type_ == (C2Config::P_FRAME | C2Config::B_FRAME)) parsed.bFrames = layer.count;
    }
    return parsed;
}

// The requested delay is overwritten: it follows from the GOP alone, one input frame for each
// consecutive B frame, because a B frame has to wait for the frame after it.
C2R C2KynVenc::IntfImpl::InputDelaySetter(bool, C2P<C2PortActualDelayTuning::input>& me,
                                          const C2P<C2StreamGopTuning::output>& gop) {
    me.set().value = getParsedGop_l(gop.v).bFrames;
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::PipelineDelaySetter(bool, C2P<C2ActualPipelineDelayTuning>& me,
                                             const C2P<C2StreamPictureSizeInfo::input>& size,
                                             const C2P<C2StreamFrameRateInfo::output>& frameRate) {
    // The product wraps in 32 bits on purpose: only 4K at 30 frames per second and below count.
    uint32_t load = size.v.width * size.v.height * WholeFrameRate(frameRate.v.value);
    // An unknown size or a rate below one frame gives a load of 0, which must not reach the
    // division; it ends up with the full delay of 8.
    if (load == 0) load = 1;
    // The constant is 3840 * 2160 * 30. 1080p at 30 is a quarter of that and gets 4, 720p at 30
    // would get 9 and is cut to 8, and 4K at 60 gets 0.
    me.set().value = std::min(248832000u / load, 8u);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::BitrateSetter(bool, C2P<C2StreamBitrateInfo::output>& me) {
    if (me.v.value <= 4096) me.set().value = 4096;
    return C2R::Ok();
}

// The period alone decides the mode, whatever mode was requested: under one frame switches refresh
// off and clears the period.
C2R C2KynVenc::IntfImpl::IntraRefreshSetter(bool, C2P<C2StreamIntraRefreshTuning::output>& me) {
    if (me.v.period < 1.f) {
        me.set().mode = C2Config::INTRA_REFRESH_DISABLED;
        me.set().period = 0.f;
    } else {
        me.set().mode = C2Config::INTRA_REFRESH_ARBITRARY;
    }
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::ProfileLevelSetter(bool, C2P<C2StreamProfileLevelInfo::output>&,
                                            const C2P<C2StreamPictureSizeInfo::input>&,
                                            const C2P<C2StreamFrameRateInfo::output>&,
                                            const C2P<C2StreamBitrateInfo::output>&) {
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::PixelFormatSetter(bool, const C2P<C2StreamPixelFormatInfo::input>&,
                                           C2P<C2StreamPixelFormatInfo::input>& me) {
    if (!me.F(me.v.value).supportsAtAll(me.v.value)) {
        ALOGV("Pixel format 0x%X not supported", me.v.value);
    }
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::PixelFormatSetter(bool, const C2P<C2KynVencForcePixelFormatInfo>&,
                                           C2P<C2KynVencForcePixelFormatInfo>& me) {
    if (!me.F(me.v.value).supportsAtAll(me.v.value)) {
        ALOGV("Pixel format 0x%X not supported", me.v.value);
    }
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::OutputBufferAllocConfigSetter(
        bool, const C2P<C2PortKynBufferAllocParamSetting>& old,
        C2P<C2PortKynBufferAllocParamSetting>& me) {
    if (me.v.usage != 5) {
        ALOGV("OutputBufferAllocConfigSetter: old %lu : new %lu", (unsigned long)old.v.usage,
              (unsigned long)me.v.usage);
    }
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::OutputStreamInfoSetter(bool,
                                                const C2P<C2PortKynEncodedFrameInfoSetting>& old,
                                                C2P<C2PortKynEncodedFrameInfoSetting>& me) {
    ALOGV("OutputStreamInfoSetter: old %u : new %u", old.v.isSingleNal, me.v.isSingleNal);
    return C2R::Ok();
}

// Positive priorities fall back to 0; negative ones are kept as given.
C2R C2KynVenc::IntfImpl::RealTimePrioritySetter(bool, C2P<C2RealTimePriorityTuning>& me) {
    if (me.v.value != 0) {
        ALOGV("RealTimePrioritySetter: priority %d", me.v.value);
        if (me.v.value >= 1) me.set().value = 0;
    }
    return C2R::Ok();
}

// Caps each aspect at 255, the largest value that fits in 8 bits.
C2R C2KynVenc::IntfImpl::ColorAspectsSetter(bool, C2P<C2StreamColorAspectsInfo::input>& me) {
    if (me.v.range > 255) me.set().range = C2Color::range_t(255);
    if (me.v.primaries > 255) me.set().primaries = C2Color::primaries_t(255);
    if (me.v.transfer > 255) me.set().transfer = C2Color::transfer_t(255);
    if (me.v.matrix > 255) me.set().matrix = C2Color::matrix_t(255);
    return C2R::Ok();
}

// The coded aspects mirror the input's, already capped by ColorAspectsSetter, so values requested
// directly on the output are overwritten.
C2R C2KynVenc::IntfImpl::CodedColorAspectsSetter(bool, C2P<C2StreamColorAspectsInfo::output>& me,
                                                 const C2P<C2StreamColorAspectsInfo::input>& raw) {
    me.set().range = raw.v.range;
    me.set().primaries = raw.v.primaries;
    me.set().transfer = raw.v.transfer;
    me.set().matrix = raw.v.matrix;
    return C2R::Ok();
}

// Only the tile size and order are the client's to choose; the counts are recomputed from the
// picture size. 1920x1080 with 512x512 tiles gives 4 columns and 3 rows.
C2R C2KynVenc::IntfImpl::TileLayoutSetter(bool, const C2P<C2StreamTileLayoutInfo::input>& old,
                                          C2P<C2StreamTileLayoutInfo::input>& me,
                                          const C2P<C2StreamPictureSizeInfo::input>& size) {
    const uint32_t w = size.v.width;
    const uint32_t h = size.v.height;
    ALOGV("TileLayoutSetter WxH: %d, %d", w, h);
    me.set().columnCount = TileCount(w, me.v.tile.width);
    me.set().rowCount = TileCount(h, me.v.tile.height);
    ALOGV("TileLayoutSetter OLD TileLayout %d, %d, %d, %d, %d", old.v.tile.width, old.v.tile.height,
          old.v.columnCount, old.v.rowCount, (int)old.v.order);
    ALOGV("TileLayoutSetter TileLayout     %d, %d, %d, %d, %d", me.v.tile.width, me.v.tile.height,
          me.v.columnCount, me.v.rowCount, (int)me.v.order);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::LayeringSetter(bool,
                                        const C2P<C2StreamTemporalLayeringTuning::output>& old,
                                        C2P<C2StreamTemporalLayeringTuning::output>& me) {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge layer
    // count.
    if (me.v.m.layerCount < me.v.m.bLayerCount) {
        ALOGE(" LayeringSetter not supported!! bLayerCount(%u) > layerCount(%u)",
              me.v.m.bLayerCount, me.v.m.layerCount);
        // Refused: the layer counts stay as they were.
        me.set().m.layerCount = old.v.m.layerCount;
        me.set().m.bLayerCount = old.v.m.bLayerCount;
        return C2SettingResultBuilder::BadValue(me.F(me.v.m.bLayerCount));
    }
    // From here layerCount leaves out the B layers: a request for 5 layers with 2 of them B is
    // stored as 3 and 2.
    me.set().m.layerCount = std::min(me.v.m.layerCount - me.v.m.bLayerCount, 3u);
    // Keeps the B layers below the remaining count: 4 with 3 B leaves 1 and 0. The test for zero
    // stops layerCount - 1 from wrapping.
    if (me.v.m.layerCount != 0 && me.v.m.bLayerCount >= me.v.m.layerCount) {
        me.set().m.bLayerCount = me.v.m.layerCount - 1;
    }
    const size_t ratios = me.v.flexCount();
    // Makes the ratios a non-decreasing series within 0..1. Each is compared with its already
    // corrected predecessor, so 0.5, 0.3, 1.2 becomes 0.5, 0.5, 1.0.
    for (size_t i = 0; i < ratios; ++i) {
        float ratio = me.v.m.bitrateRatios[i];
        if (i == 0) {
            if (ratio < 0.f) ratio = 0.f;
            if (ratio > 1.f) ratio = 1.f;
        } else if (ratio < me.v.m.bitrateRatios[i - 1]) {
            ratio = me.v.m.bitrateRatios[i - 1];
        } else if (ratio > 1.f) {
            ratio = 1.f;
        }
        me.set().m.bitrateRatios[i] = ratio;
    }
    ALOGV("setting temporal layering %u + %u", me.v.m.layerCount, me.v.m.bLayerCount);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::MaxInputReferenceCountSetter(
        bool, C2P<C2StreamKynVencMaxInputReferenceCountTuning>& me) {
    if (me.v.value >= 16) me.set().value = 15;
    ALOGV("setting max input refernce count %u ", me.v.value);
    return C2R::Ok();
}

// The update mark is set on every request, even one that repeats the current values.
C2R C2KynVenc::IntfImpl::DynamicRefpSetter(bool, C2P<C2StreamKynVencDynamicRefpTuning>& me) {
    if (me.v.refpType >= 2) me.set().refpType = 1;
    me.set().update = 1;  // applied with the next work
    ALOGV("setting dynamic ref into type: %u refpValue:%x update=%d", me.v.refpType, me.v.refpValue,
          me.v.update);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::QpdeltaSetter(bool, C2P<C2StreamKynVencQpdeltaTuning>& me) {
    me.set().value = ClampQp(me.v.value);
    ALOGV("QpdeltaSetter: %d", me.v.value);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::DynamicQpSetter(bool, C2P<C2StreamKynVencDynamicQpTuning>& me) {
    ALOGV("DynamicQpSetter: %d %d", me.v.max, me.v.min);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::AdaptiveSizeSetter(bool,
                                            const C2P<C2StreamKynVencAdaptiveResolutionTuning>& old,
                                            C2P<C2StreamKynVencAdaptiveResolutionTuning>& me) {
    if (me.v.width == 0 || me.v.height == 0) {
        me.set().modified = 0;
    } else {
        // Unsupported sides fall back first, so a request left with nothing new is then seen as
        // equal to the old size and loses its modified mark. From 1280x720, asking for 1280 by an
        // unsupported height ends as 1280x720, unmodified.
        if (!me.F(me.v.width).supportsAtAll(me.v.width)) me.set().width = old.v.width;
        if (!me.F(me.v.height).supportsAtAll(me.v.height)) me.set().height = old.v.height;
        if (me.v.width == old.v.width && me.v.height == old.v.height) me.set().modified = 0;
        if (!me.F(me.v.modified).supportsAtAll(me.v.modified)) me.set().modified = 0;
    }
    ALOGV("AdaptiveSizeSetter: resolution:(%u,%u), modified:%d", me.v.width, me.v.height,
          me.v.modified);
    return C2R::Ok();
}

C2R C2KynVenc::IntfImpl::InitQpboundSetter(bool,
                                           C2P<C2StreamPictureQuantizationTuning::output>& me) {
    // The array may be empty, and then there is no entry 0 to correct. Entries after the first are
    // left as requested.
    if (me.v.flexCount() == 0) return C2R::Ok();
    me.set().m.values[0].max = ClampQp(me.v.m.values[0].max);
    me.set().m.values[0].min = ClampQp(me.v.m.values[0].min);
    ALOGV("InitQpboundSetter: max: %d min: %d", me.v.m.values[0].max, me.v.m.values[0].min);
    return C2R::Ok();
}

}  // namespace android
