// The encoder behind one simulated node: turns raw pictures into access units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kynvcodec/StandInDriver.h>

namespace kyn::vcodec_driver {

struct Picture {
    uint32_t pixelformat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* plane[3] = {};
    uint32_t planeSize[3] = {};
    uint32_t planes = 0;
};

// Memory the coded picture is written into: the bitstream buffer as the client gave it.
struct CodedMemory {
    uint8_t* data = nullptr;
    size_t room = 0;
};

struct Packet {
    size_t size = 0;  // bytes written; a picture larger than the memory is cut at its end
    bool keyFrame = false;
    bool cut = false;  // the picture did not fit
};

class EncodeSession {
public:
    virtual ~EncodeSession() = default;
    // The codec-configuration data of the stream (empty when the codec has none, or when
    // headers are prepended to key frames).
    virtual std::vector<uint8_t> header() = 0;
    // Encodes one picture with the settings as they stand now (bitrate, frame QP) into
    // |out|; false when the encoder failed.
    virtual bool encode(const Picture& picture, int64_t timestampUs, const EncodeSettings& now,
                        bool forceKeyFrame, CodedMemory out, Packet* packet) = 0;
    // Why the last encode failed, for the driver's log.
    virtual const std::string& lastError() const = 0;
};

// Makes the session for |settings| (the format and controls when the stream starts);
// null when the settings cannot be encoded.
std::unique_ptr<EncodeSession> makeEncodeSession(const EncodeSettings& settings);

}  // namespace kyn::vcodec_driver
