#pragma once

// Choice of the AVC and HEVC level when the client leaves it to the encoder: the lowest level
// whose limits the stream stays within, capped by the highest level the engine supports.

#include <stdint.h>

namespace android {

class C2KynVencLevel {
public:
    // |owner| is the component whose address starts every log line; lines are written at
    // log level 2 and above.
    C2KynVencLevel(const void* owner, int32_t logLevel) : mOwner(owner), mLogLevel(logLevel) {}

    // Platform AVC level value (0x5000 is level 1) for a picture of width x height at fps
    // frames per second and bitrate bits per second in |profile| (a platform profile value).
    // A |maxLevel| of 0 means no cap.
    uint32_t getAVCLevel(int32_t width, int32_t height, int32_t fps, int32_t bitrate,
                         int32_t profile, uint32_t maxLevel) const;
    // Platform HEVC level value; from level 4 on it is the High-tier value (0x6100 and up).
    // A |maxLevel| of 0 means no cap.
    uint32_t getHEVCLevel(int32_t width, int32_t height, int32_t fps, int32_t bitrate,
                          uint32_t maxLevel) const;

private:
    const void* mOwner;
    int32_t mLogLevel;
};

}  // namespace android
