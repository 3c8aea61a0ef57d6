// Translates the settings a hardware encoder is told into a libavcodec encoder context and its
// private options, noting each setting the chosen codec cannot honour.
#pragma once

#include <enccore/Encoder.h>

#include <string>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;

namespace kyn::enccore {

struct CodecSetup {
    const AVCodec* codec = nullptr;
    AVDictionary* options = nullptr;  // owned by the caller once returned
    std::vector<std::string> ignored;
};

// Finds the encoder for `settings` and fills `context` (allocated for that encoder by the caller
// through chooseCodec). Returns false with `error` when the settings cannot be encoded at all.
const AVCodec* chooseCodec(const Settings& settings, std::string* error);
bool setUpContext(const Settings& settings, AVCodecContext* context, CodecSetup* setup,
                  std::string* error);

// Sets the bitrate and buffer model of the settings' rate control (also while encoding).
void setRateControl(const Settings& settings, uint32_t bitrate, AVCodecContext* context);

// Whether the codec applies a new bitrate or a frame QP while encoding.
bool canChangeBitrateLive(const Settings& settings);
bool canChangeFrameQpLive(const Settings& settings);

// QP range of a codec's own scale.
int maxQpOf(Codec codec);
int minQpOf(Codec codec);

}  // namespace kyn::enccore
