// The program's command line: what to encode, how, and where to.
#pragma once

#include "Picture.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kyn::encode {

enum class Codec { kAvc, kHevc, kMpeg4, kH263, kHeif };
enum class RawLayout { kI420, kNV12 };
enum class BitrateMode { kVariable, kConstant, kConstantQuality };

struct Options {
    std::string input;                       // empty: the moving test pattern
    RawLayout rawLayout = RawLayout::kI420;  // raw YUV files only
    std::optional<uint32_t> width, height;   // --size
    std::optional<uint32_t> frames;          // at most this many pictures
    std::optional<Rate> rate;                // --fps
    Codec codec = Codec::kAvc;
    std::optional<uint32_t> bitrate;  // bits per second
    std::optional<BitrateMode> mode;
    std::optional<uint32_t> gop;  // pictures between key frames; 0: only the first
    std::string profile;          // empty: the component's choice
    std::string level;
    bool prependHeaders = false;
    bool secure = false;  // the secure component of avc or hevc
    bool psnr = false;
    std::string output;
    std::string engine;            // empty: the engines the device tree names
    std::string library;           // empty: the product library beside the program
    uint32_t timeoutSeconds = 10;  // a component silent this long is stalled
    bool help = false;
};

// Fills |options| from the arguments (argv[0] is the program). False with a one-line reason in
// |error| for an unknown option, a missing or malformed value, or options that do not go
// together; |options| is then unspecified.
bool ParseOptions(int argc, const char* const argv[], Options* options, std::string* error);

// The usage text printed by --help.
std::string UsageText(const char* program);

const char* CodecName(Codec codec);

}  // namespace kyn::encode
