// The parameters of the stand-in encoder: the standard ones a client configures.
#pragma once

#include <C2Config.h>
#include <SimpleC2Interface.h>

#include <string>

namespace kyn::standin {

struct StandinInterface : public android::SimpleC2Interface<void>::BaseParams {
    StandinInterface(const std::shared_ptr<C2ReflectorHelper>& reflector, const std::string& name,
                     const std::string& mediaType);

    // A copy of what the encoder is to be opened with, taken under the interface's lock.
    struct Values {
        uint32_t width, height;
        float frameRate;
        uint32_t bitrate;
        C2Config::bitrate_mode_t mode;
        int64_t syncIntervalUs;
        C2Config::profile_t profile;
        bool prependHeaders;
    };
    Values values() const;

    std::shared_ptr<C2StreamPictureSizeInfo::input> mSize;
    std::shared_ptr<C2StreamPixelFormatInfo::input> mPixelFormat;
    std::shared_ptr<C2StreamFrameRateInfo::output> mFrameRate;
    std::shared_ptr<C2StreamBitrateInfo::output> mBitrate;
    std::shared_ptr<C2StreamBitrateModeTuning::output> mBitrateMode;
    std::shared_ptr<C2StreamSyncFrameIntervalTuning::output> mSyncInterval;
    std::shared_ptr<C2StreamProfileLevelInfo::output> mProfileLevel;
    std::shared_ptr<C2PrependHeaderModeSetting> mPrependHeader;
};

}  // namespace kyn::standin
