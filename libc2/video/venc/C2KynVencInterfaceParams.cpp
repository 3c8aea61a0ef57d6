// Declares the parameters through which clients query and configure the encoder, each with a
// default, its supported values and a setter. Ranges and choices come from the codec's
// profile/level record and input formats, so the codec has to be initialised before either method
// runs. A setter may name other parameters as dependencies; it runs again when they change, and
// they must have been added earlier. That is why the size and rate parameters are added before the
// format and color ones.
#define LOG_TAG "C2KynVenc"

// The encoder interface's parameter declarations, in the order clients see them.

#include <float.h>

#include <log/log.h>

#include "C2KynVencInterface.h"

namespace android {

void C2KynVenc::IntfImpl::addSizeRateParameters(uint32_t defaultProfile, uint32_t defaultLevel,
                                                uint32_t widthStep, uint32_t heightStep) {
    // Dereferenced without a test: the constructor gets here after initCodec has succeeded, which
    // guarantees a record from the codec.
    const vcodec::SupportedProfileLevel& record = *mSupportedProfileLevel;

    // A constant value can be queried but not changed by clients. The usage of 0 asks for no
    // particular kind of input buffer access.
    addParameter(DefineParam(mUsage, C2_PARAMKEY_INPUT_STREAM_USAGE)
                         .withConstValue(new C2StreamUsageTuning::input(0u, 0ull))
                         .build());
    // Temporal means that the order of the input matters, as frames may be coded from earlier
    // ones.
    addParameter(DefineParam(mAttrib, C2_PARAMKEY_COMPONENT_ATTRIBUTES)
                         .withConstValue(new C2ComponentAttributesDescriptor(
                                 C2Component::ATTRIB_IS_TEMPORAL))
                         .build());
    // Carries this object's address to SizeSetter, which is a plain function without a this
    // pointer. Going through uintptr_t lets the address fit the 64-bit field on 32-bit and 64-bit
    // builds alike. The value is constant, so clients cannot replace it, and it is meaningful only
    // while this object lives.
    addParameter(DefineParam(mThiz, "kyn.intfimpl.thiz")
                         .withConstValue(new C2KynIntfImplThizInfo(
                                 static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))))
                         .build());
    // The angle is one of four quarter turns and flip is a 0 or 1 switch. It is added before mSize
    // because SizeSetter depends on it.
    addParameter(DefineParam(mRotation, "kyn.venc.rotation.config")
                         .withDefault(new C2StreamKynRotationInfo(0u))
                         .withFields({C2F(mRotation, flip).oneOf({0, 1}),
                                      C2F(mRotation, value).oneOf({0, 90, 180, 270})})
                         .withSetter(Setter<C2StreamKynRotationInfo>::StrictValueWithNoDeps)
                         .build());
    // The step counts from the minimum: with a minimum width of 128 and a step of 2, 130 is
    // supported and 131 is not. Since mRotation is a dependency, a new rotation runs SizeSetter
    // again even if the client leaves the size alone.
    addParameter(
            DefineParam(mSize, C2_PARAMKEY_PICTURE_SIZE)
                    .withDefault(new C2StreamPictureSizeInfo::input(0u, 320, 240))
                    .withFields(
                            {C2F(mSize, width).inRange(record.minWidth, record.maxWidth, widthStep),
                             C2F(mSize, height)
                                     .inRange(record.minHeight, record.maxHeight, heightStep)})
                    .withSetter(SizeSetter, mThiz, mRotation)
                    .build());
    // Created directly and not through addParameter, so clients neither see nor set it here. It
    // starts at the same 320x240 as mSize, and the two defaults should be changed together.
    mOutputSize = std::make_shared<C2StreamPictureSizeInfo::output>(0u, 320, 240);
    // The default has no elements, meaning that no GOP structure is given. values[0] in the field
    // list stands for the elements of the array in general.
    addParameter(DefineParam(mGop, C2_PARAMKEY_GOP)
                         .withDefault(C2StreamGopTuning::output::AllocShared(0, 0u))
                         .withFields({C2F(mGop, m.values[0].type_).any(),
                                      C2F(mGop, m.values[0].count).any()})
                         .withSetter(GopSetter)
                         .build());
    // calculatedAs makes the parameter read-only for clients: its value follows from mGop, which
    // therefore has to be added first. The result is declared to be 0 or 1 frame.
    addParameter(DefineParam(mActualInputDelay, C2_PARAMKEY_INPUT_DELAY)
                         .withDefault(new C2PortActualDelayTuning::input(0u))
                         .withFields({C2F(mActualInputDelay, value).inRange(0, 1)})
                         .calculatedAs(InputDelaySetter, mGop)
                         .build());
    // The bound is exclusive, so a rate of 0 is not supported.
    addParameter(DefineParam(mFrameRate, C2_PARAMKEY_FRAME_RATE)
                         .withDefault(new C2StreamFrameRateInfo::output(0u, 30.f))
                         .withFields({C2F(mFrameRate, value).greaterThan(0.f)})
                         .withSetter(Setter<C2StreamFrameRateInfo::output>::StrictValueWithNoDeps)
                         .build());
    // Also read-only, and worked out again whenever the picture size or the frame rate changes.
    // Both have to be added above this point.
    addParameter(DefineParam(mPipelineDelay, C2_PARAMKEY_PIPELINE_DELAY)
                         .withDefault(new C2ActualPipelineDelayTuning(0u))
                         .calculatedAs(PipelineDelaySetter, mSize, mFrameRate)
                         .build());
    // The upper bound is the largest 32-bit value, so the declaration itself caps nothing; just
    // the floor of 4096 bits per second restricts clients.
    addParameter(DefineParam(mBitrate, C2_PARAMKEY_BITRATE)
                         .withDefault(new C2StreamBitrateInfo::output(0u, 64000))
                         .withFields({C2F(mBitrate, value).inRange(4096, 4294967295u)})
                         .withSetter(BitrateSetter)
                         .build());
    // Intra refresh starts disabled with a period of 0. Any period is declared as possible, which
    // leaves its handling to IntraRefreshSetter.
    addParameter(DefineParam(mIntraRefresh, C2_PARAMKEY_INTRA_REFRESH)
                         .withDefault(new C2StreamIntraRefreshTuning::output(
                                 0u, C2Config::INTRA_REFRESH_DISABLED, 0.f))
                         .withFields({C2F(mIntraRefresh, mode)
                                              .oneOf({C2Config::INTRA_REFRESH_DISABLED,
                                                      C2Config::INTRA_REFRESH_ARBITRARY}),
                                      C2F(mIntraRefresh, period).any()})
                         .withSetter(IntraRefreshSetter)
                         .build());
    // The choices are the lists the codec reported, and the defaults were picked by the
    // constructor. Size, frame rate and bitrate are dependencies because they bear on the level a
    // stream needs, so a change to one of them runs ProfileLevelSetter again.
    addParameter(DefineParam(mProfileLevel, C2_PARAMKEY_PROFILE_LEVEL)
                         .withDefault(new C2StreamProfileLevelInfo::output(
                                 0u, C2Config::profile_t(defaultProfile),
                                 C2Config::level_t(defaultLevel)))
                         .withFields({C2F(mProfileLevel, profile).oneOf(record.profiles),
                                      C2F(mProfileLevel, level).oneOf(record.levels)})
                         .withSetter(ProfileLevelSetter, mSize, mFrameRate, mBitrate)
                         .build());
    // Off by default; a client sets C2_TRUE to ask for a sync frame while encoding.
    addParameter(
            DefineParam(mRequestSync, C2_PARAMKEY_REQUEST_SYNC_FRAME)
                    .withDefault(new C2StreamRequestSyncFrameTuning::output(0u, C2_FALSE))
                    .withFields({C2F(mRequestSync, value).oneOf({C2_FALSE, C2_TRUE})})
                    .withSetter(Setter<
                                C2StreamRequestSyncFrameTuning::output>::NonStrictValueWithNoDeps)
                    .build());
    // The interval is in microseconds, not frames. The default of 1000000 is one second, which at
    // the default rate of 30 frames per second means a sync frame every 30 frames.
    addParameter(
            DefineParam(mSyncFramePeriod, C2_PARAMKEY_SYNC_FRAME_INTERVAL)
                    .withDefault(new C2StreamSyncFrameIntervalTuning::output(0u, 1000000))
                    .withFields({C2F(mSyncFramePeriod, value).any()})
                    .withSetter(Setter<
                                C2StreamSyncFrameIntervalTuning::output>::NonStrictValueWithNoDeps)
                    .build());
}

void C2KynVenc::IntfImpl::addFormatColorParameters(uint32_t widthStep, uint32_t heightStep) {
    const vcodec::SupportedProfileLevel& record = *mSupportedProfileLevel;

    std::vector<uint32_t> pixelFormats(mSupportedInputFormats.begin(),
                                       mSupportedInputFormats.end());
    // Appended after the codec's formats, so the list has at least one entry even when the codec
    // reported none. Buffers from a surface commonly carry this format.
    pixelFormats.push_back(0x22);  // HAL_PIXEL_FORMAT_IMPLEMENTATION_DEFINED
    for (uint32_t format : pixelFormats) {
        if (mLogLevel >= 2) {
            ALOGD("[0x%lX]   supported pixel format: 0x%X", (unsigned long)this, format);
        }
    }

    addParameter(DefineParam(mPixelFormat, C2_PARAMKEY_PIXEL_FORMAT)
                         .withDefault(new C2StreamPixelFormatInfo::input(0u, 0x32315659))
                         .withFields({C2F(mPixelFormat, value).oneOf(pixelFormats)})
                         .withSetter(PixelFormatSetter)
                         .build());
    // Offers the same list as mPixelFormat under a vendor key. Both are built from pixelFormats,
    // so a format added to that list becomes available in both.
    addParameter(DefineParam(mForcePixelFormat, "kyn.venc.force.pixel.format")
                         .withDefault(new C2KynVencForcePixelFormatInfo(0u))
                         .withFields({C2F(mForcePixelFormat, value).oneOf(pixelFormats)})
                         .withSetter(PixelFormatSetter)
                         .build());
    // Variable bitrate is the default. BITRATE_IGNORE lets the encoder exceed the target bitrate
    // to meet other settings, such as the quality declared next.
    addParameter(
            DefineParam(mBitrateMode, C2_PARAMKEY_BITRATE_MODE)
                    .withDefault(
                            new C2StreamBitrateModeTuning::output(0u, C2Config::BITRATE_VARIABLE))
                    .withFields({C2F(mBitrateMode, value)
                                         .oneOf({C2Config::BITRATE_CONST_SKIP_ALLOWED,
                                                 C2Config::BITRATE_CONST,
                                                 C2Config::BITRATE_VARIABLE_SKIP_ALLOWED,
                                                 C2Config::BITRATE_VARIABLE,
                                                 C2Config::BITRATE_IGNORE})})
                    .withSetter(Setter<C2StreamBitrateModeTuning::output>::StrictValueWithNoDeps)
                    .build());
    addParameter(
            DefineParam(mQuality, C2_PARAMKEY_QUALITY)
                    .withDefault(new C2StreamQualityTuning::output(0u, 80u))
                    .withFields({C2F(mQuality, value).inRange(0, 100)})
                    .withSetter(Setter<C2StreamQualityTuning::output>::NonStrictValueWithNoDeps)
                    .build());
    // Built ahead of the declaration because its usage field is filled in after construction. The
    // field accepts any value, so OutputBufferAllocConfigSetter is the place for restrictions.
    auto allocConfig = std::make_shared<C2PortKynBufferAllocParamSetting>();
    allocConfig->usage = 4;
    addParameter(DefineParam(mOutputBufferAllocConfig, "kyn.output.buffer.alloc.config")
                         .withDefault(allocConfig)
                         .withFields({C2F(mOutputBufferAllocConfig, usage).any()})
                         .withSetter(OutputBufferAllocConfigSetter)
                         .build());
    auto streamInfo = std::make_shared<C2PortKynEncodedFrameInfoSetting>();
    // The default is taken from a member, which must hold its final value before this method runs;
    // a later change to that member does not reach the parameter.
    streamInfo->isSingleNal = mOutputStreamInfoDefault;
    addParameter(DefineParam(mOutputStreamInfo, "kyn.venc.output.stream.info")
                         .withDefault(streamInfo)
                         .withFields({C2F(mOutputStreamInfo, isSingleNal).any()})
                         .withSetter(OutputStreamInfoSetter)
                         .build());
    // A factor of 1 leaves the timing unstretched.
    addParameter(DefineParam(mTimeStretch, C2_PARAMKEY_TIME_STRETCH)
                         .withDefault(new C2ComponentTimeStretchTuning(1.f))
                         .withFields({C2F(mTimeStretch, value).any()})
                         .withSetter(Setter<C2ComponentTimeStretchTuning>::NonStrictValueWithNoDeps)
                         .build());
    addParameter(DefineParam(mOperatingRate, C2_PARAMKEY_OPERATING_RATE)
                         .withDefault(new C2OperatingRateTuning(0.f))
                         .withFields({C2F(mOperatingRate, value).any()})
                         .withSetter(Setter<C2OperatingRateTuning>::NonStrictValueWithNoDeps)
                         .build());
    addParameter(DefineParam(mPriority, C2_PARAMKEY_PRIORITY)
                         .withDefault(new C2RealTimePriorityTuning(0))
                         .withFields({C2F(mPriority, value).any()})
                         .withSetter(RealTimePrioritySetter)
                         .build());
    // These describe the input as the client states it. The range runs from 0, the unspecified
    // value, to 255, which Codec2 uses for "other", so a value that has no name in the enums still
    // falls within it.
    addParameter(DefineParam(mColorAspects, C2_PARAMKEY_COLOR_ASPECTS)
                         .withDefault(new C2StreamColorAspectsInfo::input(
                                 0u, C2Color::RANGE_UNSPECIFIED, C2Color::PRIMARIES_UNSPECIFIED,
                                 C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED))
                         .withFields({C2F(mColorAspects, range).inRange(0, 255),
                                      C2F(mColorAspects, primaries).inRange(0, 255),
                                      C2F(mColorAspects, transfer).inRange(0, 255),
                                      C2F(mColorAspects, matrix).inRange(0, 255)})
                         .withSetter(ColorAspectsSetter)
                         .build());
    // These describe the encoded stream. The setter depends on mColorAspects, so new input aspects
    // run it again. Unlike the input's, the range here starts as limited and not as unspecified.
    addParameter(DefineParam(mCodedColorAspects, C2_PARAMKEY_VUI_COLOR_ASPECTS)
                         .withDefault(new C2StreamColorAspectsInfo::output(
                                 0u, C2Color::RANGE_LIMITED, C2Color::PRIMARIES_UNSPECIFIED,
                                 C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED))
                         .withFields({C2F(mCodedColorAspects, range).inRange(0, 255),
                                      C2F(mCodedColorAspects, primaries).inRange(0, 255),
                                      C2F(mCodedColorAspects, transfer).inRange(0, 255),
                                      C2F(mCodedColorAspects, matrix).inRange(0, 255)})
                         .withSetter(CodedColorAspectsSetter, mColorAspects)
                         .build());
    // By default the codec headers are not repeated in the stream. PREPEND_HEADER_TO_ALL_SYNC puts
    // them before each sync frame, which lets a receiver start decoding at any of them.
    addParameter(
            DefineParam(mPrependHeaderMode, C2_PARAMKEY_PREPEND_HEADER_MODE)
                    .withDefault(new C2PrependHeaderModeSetting(C2Config::PREPEND_HEADER_TO_NONE))
                    .withFields({C2F(mPrependHeaderMode, value)
                                         .oneOf({C2Config::PREPEND_HEADER_TO_NONE,
                                                 C2Config::PREPEND_HEADER_TO_ALL_SYNC})})
                    .withSetter(Setter<C2PrependHeaderModeSetting>::StrictValueWithNoDeps)
                    .build());
    // The default grid of 16 columns and 10 rows of 256x256 tiles covers 4096x2560 pixels. The
    // fields accept any value; TileLayoutSetter runs again when mSize changes, which is why
    // addSizeRateParameters has to be called first.
    addParameter(
            DefineParam(mTileLayout, C2_PARAMKEY_TILE_LAYOUT)
                    .withDefault(new C2StreamTileLayoutInfo::input(
                            0u, C2PictureSizeStruct(256, 256), 16, 10,
                            C2Config::SCAN_LEFT_TO_RIGHT_THEN_DOWN))
                    .withFields({C2F(mTileLayout, tile.width).any(),
                                 C2F(mTileLayout, tile.height).any(),
                                 C2F(mTileLayout, columnCount).any(),
                                 C2F(mTileLayout, rowCount).any(), C2F(mTileLayout, order).any()})
                    .withSetter(TileLayoutSetter, mSize)
                    .build());
    // Starts with no layers and an empty ratio array. Up to 3 layers are supported, and each ratio
    // is a fraction of the bitrate between 0 and 1, so half is written as 0.5.
    addParameter(
            DefineParam(mLayering, C2_PARAMKEY_TEMPORAL_LAYERING)
                    .withDefault(C2StreamTemporalLayeringTuning::output::AllocShared(0, 0u, 0u, 0u))
                    .withFields({C2F(mLayering, m.layerCount).inRange(0, 3),
                                 C2F(mLayering, m.bLayerCount).inRange(0, 3),
                                 C2F(mLayering, m.bitrateRatios[0]).inRange(0.f, 1.f)})
                    .withSetter(LayeringSetter)
                    .build());
    addParameter(DefineParam(mMaxInputReferenceCount, "kyn.venc.input.max.reference.count")
                         .withDefault(new C2StreamKynVencMaxInputReferenceCountTuning(0u, 0u))
                         .withFields({C2F(mMaxInputReferenceCount, value).inRange(0, 15)})
                         .withSetter(MaxInputReferenceCountSetter)
                         .build());
    // The constructor call sets the stream alone, so refpValue is assigned by hand before the
    // object becomes the default. The field is declared with any(), so this start value is within
    // what it supports.
    auto refp = std::make_shared<C2StreamKynVencDynamicRefpTuning>(0u);
    refp->refpValue = 0xFFFFFFFFu;
    addParameter(DefineParam(mDynamicRefp, "kyn.venc.dynamic.refp.frame")
                         .withDefault(refp)
                         .withFields({C2F(mDynamicRefp, refpType).inRange(0, 1),
                                      C2F(mDynamicRefp, refpValue).any(),
                                      C2F(mDynamicRefp, update).inRange(0, 1)})
                         .withSetter(DynamicRefpSetter)
                         .build());
    // The default of -1 lies outside the declared range of 0 to 51, so it can be told apart from
    // every supported value.
    addParameter(DefineParam(mQpdelta, "kyn.venc.qpdelta")
                         .withDefault(new C2StreamKynVencQpdeltaTuning(0u, -1))
                         .withFields({C2F(mQpdelta, value).inRange(0, 51)})
                         .withSetter(QpdeltaSetter)
                         .build());
    // Both bounds start at -1, outside the declared range, so that an untouched bound differs from
    // a supported one such as 0. The object is filled first because its constructor call sets the
    // stream alone.
    auto qpBound = std::make_shared<C2StreamKynVencDynamicQpTuning>(0u);
    qpBound->min = -1;
    qpBound->max = -1;
    addParameter(DefineParam(mDynamicQpbound, "kyn.venc.dynamic.qpbound")
                         .withDefault(qpBound)
                         .withFields({C2F(mDynamicQpbound, max).inRange(0, 51),
                                      C2F(mDynamicQpbound, min).inRange(0, 51)})
                         .withSetter(DynamicQpSetter)
                         .build());
    // Uses the same limits and steps as mSize, since the constructor passes the same step values
    // to both methods. Keep the two in line, or a size accepted at the start could be refused as a
    // change during encoding, or the reverse.
    addParameter(
            DefineParam(mAdaptiveResolution, "kyn.venc.adaptive.resolution")
                    .withDefault(new C2StreamKynVencAdaptiveResolutionTuning(0u))
                    .withFields({C2F(mAdaptiveResolution, modified).inRange(0, 1),
                                 C2F(mAdaptiveResolution, width)
                                         .inRange(record.minWidth, record.maxWidth, widthStep),
                                 C2F(mAdaptiveResolution, height)
                                         .inRange(record.minHeight, record.maxHeight, heightStep)})
                    .withSetter(AdaptiveSizeSetter)
                    .build());
    // Unlike the GOP and layering defaults, this array starts with one element, whose min and max
    // of -1 lie outside the declared range. It uses the standard Codec2 key, whereas
    // mDynamicQpbound has a vendor key.
    addParameter(DefineParam(mInitQpbound, C2_PARAMKEY_PICTURE_QUANTIZATION)
                         .withDefault(C2StreamPictureQuantizationTuning::output::AllocShared(
                                 {C2PictureQuantizationStruct(0, -1, -1)}, 0u))
                         .withFields({C2F(mInitQpbound, m.values[0].min).inRange(0, 51),
                                      C2F(mInitQpbound, m.values[0].max).inRange(0, 51)})
                         .withSetter(InitQpboundSetter)
                         .build());
}

}  // namespace android
