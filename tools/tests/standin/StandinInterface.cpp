/*
 * Declares the encoder's parameters with their defaults, allowed values and setters, and hands out
 * a consistent copy of the settings. A client's write passes through the parameter's setter, which
 * accepts it or falls back to the previous value, and the result lands in the member bound to that
 * parameter. values() later gathers those members under the interface lock. The picture size
 * setter also consults CurrentFaults, so a test can make it turn sizes down.
 */
#include "StandinInterface.h"

#include "StandinFaults.h"

namespace kyn::standin {
namespace {

// The default size is also the one size that the refuse-size fault lets through, so SizeSetter and
// the constructor must share these constants.
constexpr uint32_t kDefaultWidth = 320;
constexpr uint32_t kDefaultHeight = 240;

// Checks each dimension against its declared range and puts the old value back where it fails,
// while a good dimension is kept. From 320x240, a request for 641x480 fails on the odd width and
// ends as 320x480, with a bad value reported for the width.
C2R SizeSetter(bool, const C2P<C2StreamPictureSizeInfo::input>& old,
               C2P<C2StreamPictureSizeInfo::input>& me) {
    C2R result = C2R::Ok();
    // The fault judges the pair as a whole: with refuseSize set, 320x480 is refused for width as
    // well as height, although the width alone is the default.
    const bool refused = CurrentFaults().refuseSize &&
                         (me.v.width != kDefaultWidth || me.v.height != kDefaultHeight);
    if (refused || !me.F(me.v.width).supportsAtAll(me.v.width)) {
        // Failures are added to the result instead of returned at once, so that the height is
        // still checked and both fields can be reported.
        result = result.plus(C2SettingResultBuilder::BadValue(me.F(me.v.width)));
        me.set().width = old.v.width;
    }
    if (refused || !me.F(me.v.height).supportsAtAll(me.v.height)) {
        result = result.plus(C2SettingResultBuilder::BadValue(me.F(me.v.height)));
        me.set().height = old.v.height;
    }
    return result;
}

// These three setters leave the value as the client wrote it, in line with the any() fields they
// serve.
C2R AnyValue(bool, C2P<C2StreamPixelFormatInfo::input>&) { return C2R::Ok(); }
C2R AnyInterval(bool, C2P<C2StreamSyncFrameIntervalTuning::output>&) { return C2R::Ok(); }
C2R AnyProfileLevel(bool, C2P<C2StreamProfileLevelInfo::output>&) { return C2R::Ok(); }

// "image/vnd.android.heic" gives the image domain; a type without "image/" gives video.
C2Component::domain_t DomainOf(const std::string& mediaType) {
    return mediaType.find("image/") != std::string::npos ? C2Component::DOMAIN_IMAGE
                                                         : C2Component::DOMAIN_VIDEO;
}

}  // namespace

StandinInterface::StandinInterface(const std::shared_ptr<C2ReflectorHelper>& reflector,
                                   const std::string& name, const std::string& mediaType)
    : BaseParams(reflector, name, C2Component::KIND_ENCODER, DomainOf(mediaType), mediaType) {
    noPrivateBuffers();
    noInputReferences();
    noOutputReferences();
    noInputLatency();
    noPipelineLatency();
    noTimeStretch();
    // Sizes run from 16 to 4096 in steps of 2, so odd values are unsupported. SizeSetter tests
    // against these fields, so changing the range here changes what it accepts.
    addParameter(DefineParam(mSize, C2_PARAMKEY_PICTURE_SIZE)
                         .withDefault(new C2StreamPictureSizeInfo::input(0u, kDefaultWidth,
                                                                         kDefaultHeight))
                         .withFields({C2F(mSize, width).inRange(16, 4096, 2),
                                      C2F(mSize, height).inRange(16, 4096, 2)})
                         .withSetter(SizeSetter)
                         .build());
    addParameter(DefineParam(mPixelFormat, C2_PARAMKEY_PIXEL_FORMAT)
                         .withDefault(new C2StreamPixelFormatInfo::input(0u, 0x32315659))
                         .withFields({C2F(mPixelFormat, value).any()})
                         .withSetter(AnyValue)
                         .build());
    // The strict setter restores the previous rate when a new one is not above zero, so values()
    // does not hand out a zero rate.
    addParameter(
            DefineParam(mFrameRate, C2_PARAMKEY_FRAME_RATE)
                    .withDefault(new C2StreamFrameRateInfo::output(0u, 30.f))
                    .withFields({C2F(mFrameRate, value).greaterThan(0.f)})
                    .withSetter(
                            android::Setter<C2StreamFrameRateInfo::output>::StrictValueWithNoDeps)
                    .build());
    addParameter(
            DefineParam(mBitrate, C2_PARAMKEY_BITRATE)
                    .withDefault(new C2StreamBitrateInfo::output(0u, 64000))
                    .withFields({C2F(mBitrate, value).inRange(4096, 100000000)})
                    .withSetter(
                            android::Setter<C2StreamBitrateInfo::output>::NonStrictValueWithNoDeps)
                    .build());
    addParameter(DefineParam(mBitrateMode, C2_PARAMKEY_BITRATE_MODE)
                         .withDefault(new C2StreamBitrateModeTuning::output(
                                 0u, C2Config::BITRATE_VARIABLE))
                         .withFields({C2F(mBitrateMode, value)
                                              .oneOf({C2Config::BITRATE_CONST,
                                                      C2Config::BITRATE_VARIABLE,
                                                      C2Config::BITRATE_IGNORE})})
                         .withSetter(android::Setter<
                                     C2StreamBitrateModeTuning::output>::StrictValueWithNoDeps)
                         .build());
    // The interval is in microseconds: the default of 1000000 is one second, or 30 pictures at the
    // default frame rate. Zero and negative values are stored too, so a reader of syncIntervalUs
    // must be ready for them.
    addParameter(DefineParam(mSyncInterval, C2_PARAMKEY_SYNC_FRAME_INTERVAL)
                         .withDefault(new C2StreamSyncFrameIntervalTuning::output(0u, 1000000))
                         .withFields({C2F(mSyncInterval, value).any()})
                         .withSetter(AnyInterval)
                         .build());
    // Profile and level start as unused, meaning that the client has not chosen. Only the profile
    // is passed on by values().
    addParameter(DefineParam(mProfileLevel, C2_PARAMKEY_PROFILE_LEVEL)
                         .withDefault(new C2StreamProfileLevelInfo::output(
                                 0u, C2Config::PROFILE_UNUSED, C2Config::LEVEL_UNUSED))
                         .withFields({C2F(mProfileLevel, profile).any(),
                                      C2F(mProfileLevel, level).any()})
                         .withSetter(AnyProfileLevel)
                         .build());
    // Just two modes are allowed, which lets values() reduce the setting to a bool without losing
    // anything.
    addParameter(
            DefineParam(mPrependHeader, C2_PARAMKEY_PREPEND_HEADER_MODE)
                    .withDefault(new C2PrependHeaderModeSetting(C2Config::PREPEND_HEADER_TO_NONE))
                    .withFields({C2F(mPrependHeader, value)
                                         .oneOf({C2Config::PREPEND_HEADER_TO_NONE,
                                                 C2Config::PREPEND_HEADER_TO_ALL_SYNC})})
                    .withSetter(android::Setter<C2PrependHeaderModeSetting>::StrictValueWithNoDeps)
                    .build());
}

// Holding the lock across all the reads keeps a concurrent configuration from mixing old and new
// settings, such as a new width with an old height. The caller gets plain values and needs no lock
// afterwards.
StandinInterface::Values StandinInterface::values() const {
    std::unique_lock<std::mutex> guard = lock();
    // The initializers are matched by position, so their order must follow the declaration of
    // Values; swapping width and height would still compile.
    return Values{
            mSize->width,           mSize->height,
            mFrameRate->value,      mBitrate->value,
            mBitrateMode->value,    mSyncInterval->value,
            mProfileLevel->profile, mPrependHeader->value == C2Config::PREPEND_HEADER_TO_ALL_SYNC};
}

}  // namespace kyn::standin
