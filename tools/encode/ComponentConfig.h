// The standard Codec2 parameters the options map onto, set with config_vb and read back with
// query_vb.
#pragma once

#include "Options.h"
#include "Picture.h"

#include <C2Component.h>

#include <optional>
#include <string>

namespace kyn::encode {

// The graphic format of the input blocks: flexible YUV 4:2:0, what a client without a
// format of its own hands an encoder.
constexpr uint32_t kInputPixelFormat = 0x23;

struct EncodeSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    Rate rate;
    std::optional<uint32_t> bitrate;
    std::optional<BitrateMode> mode;
    std::optional<uint32_t> gop;
    std::optional<uint32_t> profile;  // C2Config::profile_t
    std::optional<uint32_t> level;    // C2Config::level_t
    bool prependHeaders = false;
};

// What the component reports after configuration, for the summary.
struct ConfiguredValues {
    uint32_t width = 0;
    uint32_t height = 0;
    float frameRate = 0;
    uint32_t bitrate = 0;
    uint64_t inputUsage = 0;  // what the component asks of input blocks ("input.buffers.usage")
};

// The settings the options ask for, on pictures of the source's size and rate.
EncodeSettings SettingsFromOptions(const Options& options, uint32_t width, uint32_t height,
                                   Rate rate);

// Sets every parameter that |settings| names. False with |error| naming the parameter, the value
// and the component's answer when one is refused, or when the component keeps another picture
// size than the one asked for.
bool ConfigureComponent(C2ComponentInterface& intf, const EncodeSettings& settings,
                        ConfiguredValues* configured, std::string* error);

// The sync-frame interval in microseconds for |gop| pictures at |rate|: negative (no further
// key frames) for 0, rounded up so that a component converting back gets |gop| again.
int64_t SyncFrameIntervalUs(uint32_t gop, Rate rate);

}  // namespace kyn::encode
