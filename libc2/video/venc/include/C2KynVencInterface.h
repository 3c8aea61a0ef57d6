/*
 * Ties one encoder's Codec2 parameters to the codec that serves them, so that what a client may
 * configure follows what the engine can do. Construction brings the codec up, reads its settings
 * and capabilities, and then registers the parameters; a failure shows in mCodecInitialized and
 * must be checked before setup() is called. From then on the interface helper runs the static
 * setters on each config, and a setter that names other parameters reruns when one of those
 * changes. The extension reaches this state through a facade that holds the interface weakly. On
 * release the instance goes back to the factory through the stored hooks.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <C2Component.h>
#include <C2Config.h>
#include <SimpleC2Interface.h>
#include <util/C2InterfaceHelper.h>
#include <vcodec/Callback.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/VCodec.h>

#include "C2KynConfig.h"
#include "C2KynVenc.h"

namespace android {

// Not the nested IntfImpl below but the narrow view of it that the extension and the features get;
// mFacade holds it.
class C2KynVencIntfImpl;
namespace c2kynvenc {
class ExtRepo;
}

// The Codec2 parameter set of one encoder component. It also owns the component's codec: the
// codec is made and initialised here, and the parameters' ranges come from its capabilities.
// Fields are public to the encoder component; readers on other threads copy parameter pointers
// under lock().
class C2KynVenc::IntfImpl : public SimpleC2Interface<void>::BaseParams {
public:
    using InstanceHook = std::function<bool(std::string)>;

    // Never throws on an engine failure: a codec that cannot be made or initialised, or that
    // gives no capabilities or store, leaves mCodecInitialized clear.
    IntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector,
             std::shared_ptr<C2Component::Traits> traits, std::shared_ptr<c2kynvenc::ExtRepo> repo,
             std::string driverIntf);
    ~IntfImpl() override;

    // Stores the hooks, binds the facade to |self| and applies the extension's overrides. Only
    // for an interface whose codec is initialised.
    void setup(std::shared_ptr<IntfImpl> self, InstanceHook releaseHook, InstanceHook debugHook);
    // Gives the instance back to the factory, at most once.
    void decreaseInstanceOnRelease();

    // Flat form of a GOP tuning, whose own value is a variable-length array of layers, each with a
    // picture type and a count.
    struct ParsedGop {
        uint32_t syncInterval;
        uint32_t iInterval;
        uint32_t bFrames;
    };
    // Works only on the object passed in. A config can replace mGop meanwhile, so the caller holds
    // lock() or passes an object it keeps alive through its own pointer copy.
    static ParsedGop getParsedGop_l(const C2StreamGopTuning::output& gop);

    // Setters of the size, rate and coding-structure parameters.
    static C2R SizeSetter(bool mayBlock, const C2P<C2StreamPictureSizeInfo::input>& old,
                          C2P<C2StreamPictureSizeInfo::input>& me,
                          const C2P<C2KynIntfImplThizInfo>& thiz,
                          const C2P<C2StreamKynRotationInfo>& rotation);
    static C2R GopSetter(bool mayBlock, C2P<C2StreamGopTuning::output>& me);
    // Depends on the GOP because a B frame refers to a later picture: the encoder must take in
    // more input before it can code one, so a new GOP can change the delay.
    static C2R InputDelaySetter(bool mayBlock, C2P<C2PortActualDelayTuning::input>& me,
                                const C2P<C2StreamGopTuning::output>& gop);
    // Size and frame rate are dependencies, so the delay is worked out again after either changes,
    // not only when it is set itself.
    static C2R PipelineDelaySetter(bool mayBlock, C2P<C2ActualPipelineDelayTuning>& me,
                                   const C2P<C2StreamPictureSizeInfo::input>& size,
                                   const C2P<C2StreamFrameRateInfo::output>& frameRate);
    // Like the other setters without |thiz|, this one is static and cannot reach the interface's
    // fields; limits from the codec have to come through the supported range declared for the
    // parameter.
    static C2R BitrateSetter(bool mayBlock, C2P<C2StreamBitrateInfo::output>& me);
    static C2R IntraRefreshSetter(bool mayBlock, C2P<C2StreamIntraRefreshTuning::output>& me);
    // Only |me| can be written. When size, frame rate and bitrate do not fit the requested level,
    // the profile and level are all this setter can adjust.
    static C2R ProfileLevelSetter(bool mayBlock, C2P<C2StreamProfileLevelInfo::output>& me,
                                  const C2P<C2StreamPictureSizeInfo::input>& size,
                                  const C2P<C2StreamFrameRateInfo::output>& frameRate,
                                  const C2P<C2StreamBitrateInfo::output>& bitrate);

    // Setters of the format, colour, layering and vendor-control parameters.
    static C2R PixelFormatSetter(bool mayBlock, const C2P<C2StreamPixelFormatInfo::input>& old,
                                 C2P<C2StreamPixelFormatInfo::input>& me);
    // Overload told apart by parameter type alone. Setters that get |old| can put the previous
    // value back; those without it can only keep or adjust the new one.
    static C2R PixelFormatSetter(bool mayBlock, const C2P<C2KynVencForcePixelFormatInfo>& old,
                                 C2P<C2KynVencForcePixelFormatInfo>& me);
    static C2R OutputBufferAllocConfigSetter(bool mayBlock,
                                             const C2P<C2PortKynBufferAllocParamSetting>& old,
                                             C2P<C2PortKynBufferAllocParamSetting>& me);
    static C2R OutputStreamInfoSetter(bool mayBlock,
                                      const C2P<C2PortKynEncodedFrameInfoSetting>& old,
                                      C2P<C2PortKynEncodedFrameInfoSetting>& me);
    static C2R RealTimePrioritySetter(bool mayBlock, C2P<C2RealTimePriorityTuning>& me);
    static C2R ColorAspectsSetter(bool mayBlock, C2P<C2StreamColorAspectsInfo::input>& me);
    // The input aspects are a dependency, so a change in how the client describes its pictures
    // also reaches the description of the coded stream.
    static C2R CodedColorAspectsSetter(bool mayBlock, C2P<C2StreamColorAspectsInfo::output>& me,
                                       const C2P<C2StreamColorAspectsInfo::input>& raw);
    // Tiles are laid out within the picture, so a new picture size runs this again even if the
    // client leaves the layout alone.
    static C2R TileLayoutSetter(bool mayBlock, const C2P<C2StreamTileLayoutInfo::input>& old,
                                C2P<C2StreamTileLayoutInfo::input>& me,
                                const C2P<C2StreamPictureSizeInfo::input>& size);
    static C2R LayeringSetter(bool mayBlock, const C2P<C2StreamTemporalLayeringTuning::output>& old,
                              C2P<C2StreamTemporalLayeringTuning::output>& me);
    static C2R MaxInputReferenceCountSetter(bool mayBlock,
                                            C2P<C2StreamKynVencMaxInputReferenceCountTuning>& me);
    static C2R DynamicRefpSetter(bool mayBlock, C2P<C2StreamKynVencDynamicRefpTuning>& me);
    static C2R QpdeltaSetter(bool mayBlock, C2P<C2StreamKynVencQpdeltaTuning>& me);
    static C2R DynamicQpSetter(bool mayBlock, C2P<C2StreamKynVencDynamicQpTuning>& me);
    static C2R AdaptiveSizeSetter(bool mayBlock,
                                  const C2P<C2StreamKynVencAdaptiveResolutionTuning>& old,
                                  C2P<C2StreamKynVencAdaptiveResolutionTuning>& me);
    static C2R InitQpboundSetter(bool mayBlock, C2P<C2StreamPictureQuantizationTuning::output>& me);

    int32_t mLogLevel = 0;
    bool mSystrace = false;
    std::shared_ptr<C2Component::Traits> mTraits;
    // Both hooks are empty until setup() stores them, and an empty std::function must not be
    // called; an interface refused for its codec never gets them.
    InstanceHook mReleaseHook;
    InstanceHook mDebugHook;
    std::shared_ptr<C2KynVenc::PlatformIntf> mPlatformIntf;
    // Owned here while it points back only weakly, so the two do not keep each other alive. It
    // stays unbound during construction, when no shared pointer to this object exists yet; setup()
    // binds it.
    std::shared_ptr<C2KynVencIntfImpl> mFacade;

    std::shared_ptr<C2StreamUsageTuning::input> mUsage;
    // The size before rotation: with 1920x1080 here and a quarter turn, mOutputSize holds
    // 1080x1920.
    std::shared_ptr<C2StreamPictureSizeInfo::input> mSize;
    // The picture size after rotation; not a parameter, rewritten by SizeSetter.
    std::shared_ptr<C2StreamPictureSizeInfo::output> mOutputSize;
    std::shared_ptr<C2StreamTileLayoutInfo::input> mTileLayout;
    std::shared_ptr<C2StreamFrameRateInfo::output> mFrameRate;
    std::shared_ptr<C2OperatingRateTuning> mOperatingRate;
    std::shared_ptr<C2RealTimePriorityTuning> mPriority;
    std::shared_ptr<C2StreamRequestSyncFrameTuning::output> mRequestSync;
    std::shared_ptr<C2StreamIntraRefreshTuning::output> mIntraRefresh;
    std::shared_ptr<C2StreamBitrateInfo::output> mBitrate;
    std::shared_ptr<C2StreamProfileLevelInfo::output> mProfileLevel;
    std::shared_ptr<C2StreamSyncFrameIntervalTuning::output> mSyncFramePeriod;
    std::shared_ptr<C2StreamPixelFormatInfo::input> mPixelFormat;
    std::shared_ptr<C2StreamGopTuning::output> mGop;
    std::shared_ptr<C2ActualPipelineDelayTuning> mPipelineDelay;
    std::shared_ptr<C2StreamBitrateModeTuning::output> mBitrateMode;
    std::shared_ptr<C2StreamQualityTuning::output> mQuality;
    std::shared_ptr<C2PrependHeaderModeSetting> mPrependHeaderMode;
    std::shared_ptr<C2PortKynBufferAllocParamSetting> mOutputBufferAllocConfig;
    std::shared_ptr<C2PortKynEncodedFrameInfoSetting> mOutputStreamInfo;
    std::shared_ptr<C2StreamColorAspectsInfo::input> mColorAspects;
    std::shared_ptr<C2StreamColorAspectsInfo::output> mCodedColorAspects;
    std::shared_ptr<C2KynVencForcePixelFormatInfo> mForcePixelFormat;
    std::shared_ptr<C2KynIntfImplThizInfo> mThiz;
    std::shared_ptr<C2StreamKynRotationInfo> mRotation;

    // The constructor's only report of failure. While it is clear, the codec pointers below may be
    // null.
    std::atomic<bool> mCodecInitialized{false};
    // The facade hands out weak pointers to this and to mConfig without taking the lock, so
    // replacing either while the extension is running would be a data race.
    std::shared_ptr<vcodec::VCodec> mVCodec;
    std::shared_ptr<vcodec::Callback> mCallback;  // written by the component under lock()
    std::shared_ptr<vcodec::Config> mConfig;
    std::shared_ptr<vcodec::Capabilities> mCapabilities;
    // Never null: all zero when the engine gave no record.
    std::shared_ptr<vcodec::SupportedProfileLevel> mSupportedProfileLevel;
    std::atomic<bool> mCanSwapWidthHeight{false};
    std::vector<int> mSupportedInputFormats;

    std::shared_ptr<C2StreamTemporalLayeringTuning::output> mLayering;
    std::shared_ptr<C2StreamKynVencMaxInputReferenceCountTuning> mMaxInputReferenceCount;
    std::shared_ptr<C2StreamKynVencDynamicRefpTuning> mDynamicRefp;
    std::shared_ptr<C2StreamKynVencQpdeltaTuning> mQpdelta;
    std::shared_ptr<C2StreamPictureQuantizationTuning::output> mInitQpbound;
    std::shared_ptr<C2StreamKynVencDynamicQpTuning> mDynamicQpbound;
    std::shared_ptr<C2StreamKynVencAdaptiveResolutionTuning> mAdaptiveResolution;

    // Starts at 0, which is no usable alignment; code that rounds by it has to rule out 0 first.
    uint32_t mMinWidthAlignment = 0;
    uint32_t mOutputStreamInfoDefault = 1;
    bool mIsProprietary = false;

private:
    // Construction steps after the codec is up; false when the interface must be refused.
    bool initCodec();
    void readCodecSettings(const std::shared_ptr<c2kynvenc::ExtRepo>& repo);
    void readInputFormats();
    void readProfileLevel(uint32_t codecFormat);
    // The interface helper wants a dependency registered before the parameter whose setter names
    // it: rotation before size, GOP before input delay, and size, frame rate and bitrate before
    // profile and level.
    void addSizeRateParameters(uint32_t defaultProfile, uint32_t defaultLevel, uint32_t widthStep,
                               uint32_t heightStep);
    // The same order rule applies here: picture size before tile layout, and input colour aspects
    // before the coded ones.
    void addFormatColorParameters(uint32_t widthStep, uint32_t heightStep);
    // The extension's interface takes the facade in its constructor, so the facade has to exist by
    // then. The extension only builds its parameter helpers; they are registered in this
    // interface, whose lock their setters run under.
    void addPlatformParameters(const std::shared_ptr<C2ReflectorHelper>& reflector,
                               const std::shared_ptr<c2kynvenc::ExtRepo>& repo);
};

}  // namespace android
