// Moves the component's interface settings into the engine's configuration store and starts the
// engine. tryInitEncoder runs with the first input buffer: it corrects the pixel format, settles
// mAlignedSize and applies a bitrate property, then calls initEncoder. That method holds the
// interface lock while it translates settings through the capability tables and writes them, and
// releases it before Start. Corrections made by tryInitEncoder go through the interface, because
// initEncoder reads its values from there. Of the helpers, getSuggestedOutputSize takes the lock
// itself, while those ending in _l expect the caller to hold it.
#define LOG_TAG "C2KynVenc"

// The engine's start-up: everything the engine needs to know before its first picture is
// written into its configuration store, then the engine is started.

#include <inttypes.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <C2KynReflectedParamUpdater.h>
#include <cutils/properties.h>
#include <C2KynLog.h>
#include <log/log.h>
#include <media/stagefright/foundation/MediaDefs.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/VCodec.h>

#include "C2KynVenc.h"
#include "C2KynVencInterface.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencInputLayout.h"
#include "C2KynVencLevel.h"
#include "C2KynVencTrace.h"

namespace android {
namespace {

using namespace vcodec::keys;

constexpr uint32_t kFormatYV12 = 0x32315659;
constexpr uint32_t kFormatFlexibleYuv = 0x23;  // read by the engines as I420
constexpr uint32_t kFormatNV12 = 0x1000;
constexpr uint32_t kBitrateConst = 1;   // C2Config::BITRATE_CONST
constexpr uint32_t kBitrateIgnore = 7;  // C2Config::BITRATE_IGNORE
constexpr uint32_t kLevelHevcHigh4 = 0x6100;
constexpr uint32_t kLevelHevcHigh62 = 0x6107;

// |x| rounded up to a multiple of |alignment|; 0 means no rounding.
uint32_t AlignUp(uint32_t x, uint32_t alignment) {
    if (alignment <= 1) return x;
    // The sum is taken in 64 bits because x + alignment - 1 could wrap in 32. For x = 1000 and
    // alignment 64 it is 1063 / 64 = 16, times 64 = 1024.
    const uint64_t aligned = (static_cast<uint64_t>(x) + alignment - 1) / alignment * alignment;
    // Near the top of the range the result saturates at UINT32_MAX, which need not be a multiple
    // of the alignment.
    return static_cast<uint32_t>(std::min<uint64_t>(aligned, UINT32_MAX));
}

// Truncated toward zero and held to the range of the integer type.
template <typename Int>
Int ClampedTruncate(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(value);
}

// The engine's translation, or its "unknown" answer when the engine has none.
template <typename Fn, typename... Args>
uint32_t Translate(const Fn& fn, Args... args) {
    // Callers treat kNoEntry differently: updateVuiParams leaves the key unwritten, while
    // initEncoder stores the answer for format, profile and level as it comes.
    return fn ? fn(args...) : vcodec::kNoEntry;
}

}  // namespace

uint32_t C2KynVenc::widthAlignment() const {
    // The larger value satisfies both limits when it is a multiple of the smaller, as with powers
    // of two: 16 and 64 give 64.
    return std::max(mIntf->mMinWidthAlignment, mIntf->mSupportedProfileLevel->widthAlignment);
}

C2PictureSizeStruct C2KynVenc::alignedSize(uint32_t width, uint32_t height) const {
    return C2PictureSizeStruct(AlignUp(width, widthAlignment()),
                               AlignUp(height, mIntf->mSupportedProfileLevel->heightAlignment));
}

uint32_t C2KynVenc::getSuggestedOutputSize() {
    // The mutex is not recursive, so code that already holds the interface lock, such as
    // initEncoder, has to call the _l variant instead.
    std::unique_lock<std::mutex> lock = mIntf->lock();
    return getSuggestedOutputSize_l();
}

uint32_t C2KynVenc::getSuggestedOutputSize_l() {
    // The media type is tested before the name, so an image component gets this size even if its
    // name contains "secure".
    if (mIntf->mTraits->mediaType.rfind("image/", 0) == 0) return 0x1800000;
    if (mIntf->mTraits->name.find("secure") != std::string::npos) return 0x100000;
    const uint32_t pixels = mIntf->mSize->width * mIntf->mSize->height;
    // The bounds sit just above common sizes. 1920x1088 is 2088960 pixels, one below this bound,
    // and gets 0x400000; 1280x720 is 921600 and gets 0x200000; 640x480 is 307200 and gets
    // 0x100000.
    if (pixels >= 0x1FE001) return 0xC00000;
    if (pixels >= 921601) return 0x400000;
    if (pixels > 307200) return 0x200000;
    return 0x100000;
}

// Converts the sync frame period from microseconds to a count of frames, from 1 to 65535. The
// caller holds the interface lock.
uint32_t C2KynVenc::syncFrameInterval_l() {
    const int64_t period = mIntf->mSyncFramePeriod->value;
    // An endless or negative period gets the same value as the upper clamp below. A period of 0 is
    // not caught here; it computes to 0.5 and is raised to 1.
    if (period == INT64_MAX || period < 0) return 65535;
    const double stretch = std::max(static_cast<double>(mIntf->mTimeStretch->value), 1.0);
    // Adding 0.5 makes the final cast round to nearest. A period of 1000000 at 29.97 frames per
    // second with stretch 1 gives 30.47, hence 30. A stretch below 1 counts as 1.
    double frames = period / 1000000.0 * mIntf->mFrameRate->value * stretch + 0.5;
    frames = std::max(std::min(frames, 65535.0), 1.0);
    return static_cast<uint32_t>(frames);
}

void C2KynVenc::tryInitEncoder(std::shared_ptr<C2Buffer> buffer) {
    // Later buffers return here, so format, alignment and the bitrate property are settled from
    // the first one alone.
    if (mEncoderInited) return;
    c2kynvenc::ScopedTrace trace(mSystrace, "tryInitEncoder");
    uint32_t format = 0;
    C2PictureSizeStruct size;
    {
        // Clients may configure meanwhile: the values are copied under the lock.
        std::unique_lock<std::mutex> lock = mIntf->lock();
        format = mIntf->mPixelFormat->value;
        size = C2PictureSizeStruct(mIntf->mSize->width, mIntf->mSize->height);
    }
    // The buffer's own format wins over the configured one. It is written back to the interface
    // because initEncoder reads mPixelFormat again; if the interface refuses it, the error is
    // logged and start-up goes on with the value held there.
    const uint32_t actual = mPlatformExtImpl->getPixelFormatFromBuffer(buffer, format);
    if (actual != format) {
        C2StreamPixelFormatInfo::input pixelFormat(0u, actual);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        if (mIntf->config({&pixelFormat}, C2_MAY_BLOCK, &failures) != C2_OK) {
            KLOGE("Pixel format from input buffer (0x%x) not supported by driver", actual);
        }
        KLOGD_ANY("%s: init format(0x%x) -> actual format(0x%x)", "tryInitEncoder", format, actual);
    }

    const C2PictureSizeStruct aligned = alignedSize(size.width, size.height);
    mAlignedSize.width = aligned.width;
    mAlignedSize.height = aligned.height;
    // A graphic buffer can report its real allocation size, which then replaces the computed
    // alignment. The locals start from the computed size, and mAlignedSize changes only when the
    // query succeeds.
    if (buffer && buffer->data().type() == C2BufferData::GRAPHIC &&
        !buffer->data().graphicBlocks().empty()) {
        uint32_t width = mAlignedSize.width;
        uint32_t height = mAlignedSize.height;
        if (mPlatformExtImpl->getBufferSizeFromBuffer(buffer->data().graphicBlocks().front(), width,
                                                      height) == C2_OK) {
            mAlignedSize.width = width;
            mAlignedSize.height = height;
            KLOGD_ANY("Buffer size: width %u, height %u", width, height);
        }
    }

    char text[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.kyn.c2.venc.target.bitrate", text, "0");
    // An unset property or text without leading digits parses to 0, which keeps the client's
    // bitrate.
    const uint32_t targetBitrate = static_cast<uint32_t>(strtoul(text, nullptr, 10));
    if (targetBitrate != 0) {
        KLOGD_ANY("%s: set target bitrate as property value: %u", "tryInitEncoder", targetBitrate);
        C2StreamBitrateInfo::output bitrate(0u, targetBitrate);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        // Setting the bitrate through the interface lets both the stored bitrate and the level
        // derivation in initEncoder use it.
        const c2_status_t err = mIntf->config({&bitrate}, C2_MAY_BLOCK, &failures);
        if (err != C2_OK) KLOGE("Cannot update property bitrate: err %d", err);
    }

    initEncoder();
    mEncoderInited = true;
}

c2_status_t C2KynVenc::initEncoder() {
    c2kynvenc::ScopedTrace trace(mSystrace, "initEncoder");
    IntfImpl& intf = *mIntf;
    // Held until all settings are written, so a client's change cannot leave the store with a mix
    // of old and new values.
    std::unique_lock<std::mutex> lock = intf.lock();
    const std::shared_ptr<vcodec::Config> config = intf.mConfig;
    const std::shared_ptr<vcodec::Capabilities> caps = intf.mCapabilities;

    const int32_t priority = intf.mPriority->value;
    const float operatingRate = intf.mOperatingRate->value;
    // Either condition is enough: priority 0 with no operating rate is real-time, and so is
    // priority -1 with a rate of 30. Priority -1 with rate 0 is not.
    const bool realtime = priority >= 0 || operatingRate > 0.0f;
    if (realtime) {
        KLOGD(1, "RealTime: priority %d, operating rate %f", priority, operatingRate);
    } else {
        KLOGD(1, "Non-RealTime: priority %d, operating rate %f", priority, operatingRate);
    }
    intf.mVCodec->Schedule(realtime);

    mOutputBufferSize = getSuggestedOutputSize_l();
    setSrcFrameInfo();

    // The format the driver is given: the client's when the engine takes it as it is.
    const uint32_t format = intf.mPixelFormat->value;
    const uint32_t forced = intf.mForcePixelFormat->value;
    const std::vector<int>& supported = intf.mSupportedInputFormats;
    uint32_t driverFormat = kFormatYV12;
    if (std::find(supported.begin(), supported.end(), static_cast<int>(format)) !=
        supported.end()) {
        // A forced format that differs from the client's selects YV12, not the forced value
        // itself.
        driverFormat = forced == 0 || forced == format ? format : kFormatYV12;
    }
    if (driverFormat == format && (format & 0x80000000u) != 0) {
        const uint32_t alignment = widthAlignment();
        // mAlignedSize may hold the real buffer's width here, so it can miss the alignment: 1000 %
        // 16 leaves 8, and the picture goes as YV12.
        if (alignment > 1 && mAlignedSize.width % alignment != 0) {
            driverFormat = kFormatYV12;
            KLOGD(1, "initEncoder: support format force to YV12");
        }
    }
    const bool rotated = intf.mRotation->value != 0;
    // With rotation the engine is configured for the output size, and the crop, alignment and
    // level below all follow from it.
    const C2PictureSizeStruct picture =
            rotated ? C2PictureSizeStruct(intf.mOutputSize->width, intf.mOutputSize->height)
                    : C2PictureSizeStruct(intf.mSize->width, intf.mSize->height);
    const C2PictureSizeStruct aligned = alignedSize(picture.width, picture.height);
    // Has to come after the choices above, because a fallback to YV12 may itself be unreadable at
    // this size.
    driverFormat = readableDriverFormat(driverFormat, aligned.width, aligned.height);
    KLOGD(1, "initEncoder: component format(0x%x) -> driver format(0x%x)", format, driverFormat);
    // The media type must be in the store by now; the profile and level translations below depend
    // on it.
    const uint32_t codecFormat = *config->getValue<uint32_t>(kOutputMediaType);

    config->setValue<uint32_t>(kRawPixelFormat,
                               Translate(caps->queryIndexFromFormat, driverFormat));
    // The raw size is the padded one and the crop is the visible picture: with a height alignment
    // of 16, 1920x1080 is stored as 1920x1088 with a 1920x1080 crop.
    config->setValue<uint32_t>({kRawSize, "width"}, aligned.width);
    config->setValue<uint32_t>({kRawSize, "height"}, aligned.height);
    config->setValue<uint32_t>({kRawCrop, "width"}, picture.width);
    config->setValue<uint32_t>({kRawCrop, "height"}, picture.height);
    // The fraction is dropped, so 29.97 is stored as 29, whereas syncFrameInterval_l works from
    // the unrounded rate.
    config->setValue<int32_t>(kCodedFrameRate, ClampedTruncate<int32_t>(intf.mFrameRate->value));
    if (intf.mIntraRefresh->mode != 0 || intf.mIntraRefresh->period > 0.0f) {
        config->setValue<int32_t>(kCodingIntraRefresh,
                                  ClampedTruncate<int32_t>(intf.mIntraRefresh->period));
    }
    config->setValue<uint32_t>(kCodingSyncFrameInterval, syncFrameInterval_l());
    config->setValue<uint32_t>(kCodedBitrate, intf.mBitrate->value);
    const uint32_t bitrateMode = intf.mBitrateMode->value;
    config->setValue<int32_t>(kAlgoBitrateMode, bitrateMode == kBitrateConst    ? 1
                                                : bitrateMode == kBitrateIgnore ? 2
                                                                                : 0);
    config->setValue<uint32_t>(kAlgoQuality, intf.mQuality->value);
    // Both bounds stay -1 when the client gave no QP entries; otherwise only the first entry is
    // used.
    int32_t maxQp = -1, minQp = -1;
    if (intf.mInitQpbound->flexCount() > 0) {
        maxQp = intf.mInitQpbound->m.values[0].max;
        minQp = intf.mInitQpbound->m.values[0].min;
    }
    config->setValue<int32_t>(kVencMaxQp, maxQp);
    config->setValue<int32_t>(kVencMinQp, minQp);
    KLOGD(2, "initEncoder: set qp (max, min) = (%d, %d)", maxQp, minQp);
    config->setValue<int32_t>(kVencIpQpDelta, intf.mQpdelta->value);
    config->setValue<int32_t>(kVencFrameLevelQp, -1);
    config->setValue<uint32_t>(kOutputMaxSize, mOutputBufferSize.load());
    updateVuiParams(config);
    if (intf.mPrependHeaderMode->value != 0) config->setValue<int32_t>(kOutputPrependHeader, 1);
    const uint32_t profile = intf.mProfileLevel->profile;
    config->setValue<uint32_t>({kCodedPl, "profile"},
                               Translate(caps->mapProfileToDriver, codecFormat, profile));

    // Level 0 leaves the choice to the encoder, from the stream's size, rate and bitrate.
    const std::vector<unsigned int>& levels = intf.mSupportedProfileLevel->levels;
    // Takes the last entry as the highest level, so the list must be in ascending order.
    const uint32_t maxLevel = levels.empty() ? 0u : levels.back();
    const std::string& mediaType = intf.mTraits->mediaType;
    uint32_t level = intf.mProfileLevel->level;
    if (level == 0) {
        // Reads back the crop stored above, so the level is derived from the rotated size when
        // rotation is on.
        const int32_t width = *config->getValue<int32_t>({kRawCrop, "width"});
        const int32_t height = *config->getValue<int32_t>({kRawCrop, "height"});
        const int32_t fps = ClampedTruncate<int32_t>(intf.mFrameRate->value);
        // The derivation takes a signed value, so a bitrate of 3000000000 is held to 2147483647.
        const int32_t bitrate =
                static_cast<int32_t>(std::min<uint32_t>(intf.mBitrate->value, INT32_MAX));
        C2KynVencLevel derivation(this, mLogLevel);
        if (mediaType == MEDIA_MIMETYPE_VIDEO_AVC) {
            level = derivation.getAVCLevel(width, height, fps, bitrate,
                                           static_cast<int32_t>(profile), maxLevel);
            KLOGD(1, "AVC use default levelType: %d", (int)level);
        } else if (mediaType == MEDIA_MIMETYPE_VIDEO_HEVC) {
            level = derivation.getHEVCLevel(width, height, fps, bitrate, maxLevel);
            KLOGD(1, "HEVC use default levelType: %d", (int)level);
        } else {
            KLOGE("LevelType is default, but non AVC/HEVC codec! Codec(%s)", mediaType.c_str());
        }
    }
    if (level != 0) {
        // Carries a requested or a derived level alike. If it is still 0, MPEG-4 leaves the key
        // unwritten and other codecs store the translation of 0.
        config->setValue<uint32_t>({kCodedPl, "level"},
                                   Translate(caps->mapLevelToDriver, codecFormat, level));
    } else if (mediaType == MEDIA_MIMETYPE_VIDEO_MPEG4) {
        KLOGD(1, "MPEG4 use default level: %d", 0);
    } else {
        config->setValue<uint32_t>({kCodedPl, "level"},
                                   Translate(caps->mapLevelToDriver, codecFormat, 0u));
    }
    if (mediaType == MEDIA_MIMETYPE_VIDEO_HEVC) {
        // Uses the final level, so a derived one can also select tier 1. Both ends of the range
        // count.
        config->setValue<int32_t>(kVencLevelTier,
                                  level >= kLevelHevcHigh4 && level <= kLevelHevcHigh62 ? 1 : 0);
    }

    config->setValue<uint32_t>({kCodingTemporalLayering, "layer-count"},
                               intf.mLayering->m.layerCount);
    config->setValue<uint32_t>({kCodingTemporalLayering, "b-layer-count"},
                               intf.mLayering->m.bLayerCount);
    config->setValue<int32_t>(kVencMaxRefCount, intf.mMaxInputReferenceCount->value);
    config->setValue<uint32_t>({kVencDynamicRefpFrame, "refp-type"}, intf.mDynamicRefp->refpType);
    config->setValue<uint32_t>({kVencDynamicRefpFrame, "refp-value"}, intf.mDynamicRefp->refpValue);
    // Rounds to nearest: 29.97 becomes 30. An operating rate of -1 gives -0.5, which the clamp
    // turns into 0.
    config->setValue<uint32_t>(kAlgoRate, ClampedTruncate<uint32_t>(operatingRate + 0.5f));
    const IntfImpl::ParsedGop gop = IntfImpl::getParsedGop_l(*intf.mGop);
    config->setValueRaw(kCodingGop, &gop, sizeof(gop), false);

    std::vector<C2Param*> traced = {intf.mSize.get(),         intf.mFrameRate.get(),
                                    intf.mIntraRefresh.get(), intf.mSyncFramePeriod.get(),
                                    intf.mBitrate.get(),      intf.mPixelFormat.get()};
    // Built from raw pointers to the interface's current parameters, so this has to happen before
    // the lock is released.
    std::shared_ptr<ReflectedParamUpdater::Dict> dict = mParamUpdater->getDebugParams(traced);
    if (dict && mLogLevel >= 2) KLOGD(2, "Init config is %s", dict->debugString(0).c_str());
    lock.unlock();

    // Cleared before Start, so a restarted engine does not inherit the previous stream's end of
    // input.
    mSawInputEOS = false;
    mSawInput = false;
    intf.mVCodec->Start();
    KLOGD(1, "VCodec started.");
    return C2_OK;
}

uint32_t C2KynVenc::readableDriverFormat(uint32_t format, uint32_t width, uint32_t height) {
    // Pictures the engine cannot take as they are become copies in the engine's format, laid
    // out as the converter's format map has it: a format the engine would misread so at this
    // size (YV12 whose chroma rows the map pads) gives way to one it reads right.
    // A secure component converts nothing: its pictures go as they are, whatever the format.
    const c2kynvenc::InputLayout layout;
    if ((mPlatformExtImpl && mPlatformExtImpl->isSecure()) ||
        layout.engineReadsMapLayout(format, width, height)) {
        return format;
    }
    const std::vector<int>& supported = mIntf->mSupportedInputFormats;
    // Tried in order of preference. A candidate must be both supported by the engine and readable
    // at this size.
    for (uint32_t candidate : {kFormatFlexibleYuv, kFormatNV12}) {
        if (std::find(supported.begin(), supported.end(), static_cast<int>(candidate)) !=
                    supported.end() &&
            layout.engineReadsMapLayout(candidate, width, height)) {
            KLOGD(1, "initEncoder: driver format 0x%x cannot hold %ux%u as laid out; 0x%x instead",
                  format, width, height, candidate);
            return candidate;
        }
    }
    // With no usable candidate the original format is kept and start-up continues.
    KLOGE("initEncoder: driver format 0x%x cannot hold %ux%u as laid out, and no other can", format,
          width, height);
    return format;
}

void C2KynVenc::setSrcFrameInfo() {
    // Captured at a stream's first start-up; the restarts of a resolution change keep it.
    if (mSrcFrameCrop.width != 0 && mSrcFrameCrop.height != 0) return;
    mSrcFrameCrop = C2Rect(mIntf->mSize->width, mIntf->mSize->height);
    KLOGD(2, "setSrcFrameInfo: set srcFrame cropping resolution %dx%d", (int)mSrcFrameCrop.width,
          (int)mSrcFrameCrop.height);
}

// Reads the interface's colour aspects, so the caller must hold its lock, as initEncoder does.
void C2KynVenc::updateVuiParams(const std::shared_ptr<vcodec::Config>& config) {
    if (!config) return;
    c2kynvenc::ScopedTrace trace(mSystrace, "updateVuiParams");
    const std::shared_ptr<vcodec::Capabilities>& caps = mIntf->mCapabilities;
    const C2StreamColorAspectsInfo::input& aspects = *mIntf->mColorAspects;
    const uint32_t range = aspects.range, primaries = aspects.primaries;
    const uint32_t transfer = aspects.transfer, matrix = aspects.matrix;
    const uint32_t driverRange = Translate(caps->mapRangeToDriver, range);
    const uint32_t driverPrimaries = Translate(caps->mapPrimariesToDriver, primaries);
    const uint32_t driverTransfer = Translate(caps->mapTransferToDriver, transfer);
    const uint32_t driverMatrix = Translate(caps->mapMatrixToDriver, matrix);
    // Each aspect is handled on its own: one without a driver equivalent leaves its key as it was,
    // and the others are still written.
    if (driverRange != vcodec::kNoEntry) config->setValue({kCodedVuiColor, "range"}, driverRange);
    if (driverPrimaries != vcodec::kNoEntry) {
        config->setValue({kCodedVuiColor, "primaries"}, driverPrimaries);
    }
    if (driverTransfer != vcodec::kNoEntry) {
        config->setValue({kCodedVuiColor, "transfer"}, driverTransfer);
    }
    if (driverMatrix != vcodec::kNoEntry)
        config->setValue({kCodedVuiColor, "matrix"}, driverMatrix);
    KLOGD(2, "updateVuiParams: range (%u)%u, primaries (%u)%u, transfer (%u)%u, matrix (%u)%u",
          range, driverRange, primaries, driverPrimaries, transfer, driverTransfer, matrix,
          driverMatrix);
}

}  // namespace android
