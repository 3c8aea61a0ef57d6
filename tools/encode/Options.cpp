/*
 * Turns the command line into an Options and supplies the usage text. ParseOptions looks each
 * argument up in the table of flags, then in the table of options with a value, whose functions
 * call the small parsers and store the result. Checks that depend on several options wait until
 * the loop is over, because options may come in any order. The first problem ends parsing with a
 * message. A new option needs a table entry and, by hand, a line in the usage text.
 */
#include "Options.h"

#include "ProfileLevel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>

namespace kyn::encode {
namespace {

// Limits each side of a picture. Even 16384 by 16384 is 268435456 samples, which still fits in 32
// bits.
constexpr uint32_t kMaxSide = 16384;

// A decimal number that fits in 32 bits, with nothing after it.
bool ParseUint(const std::string& text, uint32_t* value) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so
    // the text must begin with a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // A successful strtoull leaves errno as it was, so an old error has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    // The wider type makes the range check possible: 4294967296 is one above the limit and is
    // refused instead of being cut to 0.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *value = uint32_t(v);
    return true;
}

bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    // "352x288x2" fails because ParseUint gets "288x2" and finds text after the number. The
    // outputs may already be changed on failure, so callers should pass temporaries.
    return ParseUint(text.substr(0, x), width) && ParseUint(text.substr(x + 1), height) &&
           *width > 0 && *height > 0 && *width <= kMaxSide && *height <= kMaxSide;
}

// "30", "29.97" or "30000/1001".
bool ParseRate(const std::string& text, Rate* rate) {
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        uint32_t num = 0, den = 0;
        if (!ParseUint(text.substr(0, slash), &num) || !ParseUint(text.substr(slash + 1), &den) ||
            num == 0 || den == 0) {
            return false;
        }
        // A fraction is kept as given, so 30000/1001 stays exact.
        rate->num = num;
        rate->den = den;
    } else {
        // Starting with a digit keeps out signs, blanks, "inf" and "nan", which strtod would
        // accept.
        if (text.empty() || text[0] < '0' || text[0] > '9') return false;
        char* end = nullptr;
        const double v = strtod(text.c_str(), &end);
        // The upper limit is tested before scaling, so the rounded value below is at most 1000000.
        if (*end != '\0' || !(v > 0) || v > 1000) return false;
        // Decimal rates are kept to a thousandth. A rate such as 0.0004 rounds to 0 and is refused
        // by the next check.
        const uint32_t num = uint32_t(std::lround(v * 1000));
        if (num == 0) return false;
        // For 29.97 the number is 29970 and the divisor 10, which gives 2997/100; 30 becomes 30/1.
        const uint32_t divisor = std::gcd(num, 1000u);
        rate->num = num / divisor;
        rate->den = 1000 / divisor;
    }
    // The fraction form meets the upper limit only here, which is where 2000/1 is refused.
    return rate->value() > 0 && rate->value() <= 1000;
}

// Bits per second, with an optional k or M.
bool ParseBitrate(std::string text, uint32_t* bitrate) {
    uint64_t scale = 1;
    // The suffix is taken off before the number is parsed. A lone "k" leaves an empty text and a
    // lower-case "m" stays in it; ParseUint refuses both.
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        scale = 1000;
        text.pop_back();
    } else if (!text.empty() && text.back() == 'M') {
        scale = 1000000;
        text.pop_back();
    }
    uint32_t value = 0;
    // scale has 64 bits, so the product cannot wrap before the comparison: 4294M passes as
    // 4294000000, while 4295M is above the 32-bit limit.
    if (!ParseUint(text, &value) || value == 0 || value * scale > UINT32_MAX) return false;
    *bitrate = uint32_t(value * scale);
    return true;
}

bool ParseCodec(const std::string& text, Codec* codec) {
    static const std::map<std::string, Codec> kNames = {
            {"avc", Codec::kAvc},   {"hevc", Codec::kHevc}, {"mpeg4", Codec::kMpeg4},
            {"h263", Codec::kH263}, {"heif", Codec::kHeif},
    };
    // The match is exact and case-sensitive, so "AVC" is not a codec name.
    auto it = kNames.find(text);
    if (it == kNames.end()) return false;
    *codec = it->second;
    return true;
}

bool ParseMode(const std::string& text, BitrateMode* mode) {
    if (text == "vbr")
        *mode = BitrateMode::kVariable;
    else if (text == "cbr")
        *mode = BitrateMode::kConstant;
    else if (text == "cq")
        *mode = BitrateMode::kConstantQuality;
    else
        return false;
    return true;
}

bool ParseLayout(const std::string& text, RawLayout* layout) {
    if (text == "i420")
        *layout = RawLayout::kI420;
    else if (text == "nv12")
        *layout = RawLayout::kNV12;
    else
        return false;
    return true;
}

// One option that takes a value. When apply returns false, ParseOptions builds the message from
// the option's name, the value and the expected text.
struct ValueOption {
    const char* expected;  // what the error message says a value must be
    std::function<bool(const std::string&, Options*)> apply;
};

// The table is built on the first call and the same map is returned each time, so an iterator from
// one call can be compared with end() from another.
const std::map<std::string, ValueOption>& ValueOptions() {
    static const std::map<std::string, ValueOption> kOptions = {
            {"--input",
             {"a file name",
              [](const std::string& v, Options* o) {
                  // The value is stored before it is judged. That does no harm, because a false
                  // result makes the whole parse fail.
                  o->input = v;
                  return !v.empty();
              }}},
            {"--output",
             {"a file name",
              [](const std::string& v, Options* o) {
                  o->output = v;
                  return !v.empty();
              }}},
            {"--format",
             {"i420 or nv12",
              [](const std::string& v, Options* o) { return ParseLayout(v, &o->rawLayout); }}},
            {"--size",
             {"WIDTHxHEIGHT, each 1 to 16384",
              [](const std::string& v, Options* o) {
                  // Parsing into locals keeps a failed size from changing only one of the two
                  // sides.
                  uint32_t w = 0, h = 0;
                  if (!ParseSize(v, &w, &h)) return false;
                  o->width = w;
                  o->height = h;
                  return true;
              }}},
            {"--frames",
             {"a number of pictures above 0",
              [](const std::string& v, Options* o) {
                  uint32_t n = 0;
                  if (!ParseUint(v, &n) || n == 0) return false;
                  // Stored only when the option is given, so CheckTogether can tell an absent
                  // count from a chosen one.
                  o->frames = n;
                  return true;
              }}},
            {"--fps",
             {"a rate above 0 and up to 1000 (30, 29.97, 30000/1001)",
              [](const std::string& v, Options* o) {
                  Rate rate;
                  if (!ParseRate(v, &rate)) return false;
                  o->rate = rate;
                  return true;
              }}},
            {"--codec",
             {"avc, hevc, mpeg4, h263 or heif",
              [](const std::string& v, Options* o) { return ParseCodec(v, &o->codec); }}},
            {"--bitrate",
             {"bits per second above 0 (800000, 800k, 2M)",
              [](const std::string& v, Options* o) {
                  uint32_t b = 0;
                  if (!ParseBitrate(v, &b)) return false;
                  o->bitrate = b;
                  return true;
              }}},
            {"--mode",
             {"vbr, cbr or cq",
              [](const std::string& v, Options* o) {
                  BitrateMode mode;
                  if (!ParseMode(v, &mode)) return false;
                  o->mode = mode;
                  return true;
              }}},
            {"--gop",
             {"a number of pictures (0: only the first is a key frame)",
              [](const std::string& v, Options* o) {
                  uint32_t n = 0;
                  // Zero is a valid value here, unlike for --frames, so only the number's form is
                  // checked.
                  if (!ParseUint(v, &n)) return false;
                  o->gop = n;
                  return true;
              }}},
            {"--profile",
             {"a profile name",
              [](const std::string& v, Options* o) {
                  // The name cannot be checked yet, because --codec may still follow;
                  // CheckTogether compares it with the codec's names.
                  o->profile = v;
                  return !v.empty();
              }}},
            {"--level",
             {"a level name",
              [](const std::string& v, Options* o) {
                  o->level = v;
                  return !v.empty();
              }}},
            {"--engine",
             {"v4l2 or proprietary",
              [](const std::string& v, Options* o) {
                  o->engine = v;
                  // The same two names end the device-root directories that ChooseDeviceRoot looks
                  // for.
                  return v == "v4l2" || v == "proprietary";
              }}},
            {"--library",
             {"a file name",
              [](const std::string& v, Options* o) {
                  o->library = v;
                  return !v.empty();
              }}},
            {"--timeout",
             {"seconds above 0",
              [](const std::string& v, Options* o) {
                  return ParseUint(v, &o->timeoutSeconds) && o->timeoutSeconds > 0;
              }}},
    };
    return kOptions;
}

// Flags have a table of their own because they must not consume the argument after them.
const std::map<std::string, std::function<void(Options*)>>& Flags() {
    static const std::map<std::string, std::function<void(Options*)>> kFlags = {
            {"--prepend-headers", [](Options* o) { o->prependHeaders = true; }},
            {"--secure", [](Options* o) { o->secure = true; }},
            {"--psnr", [](Options* o) { o->psnr = true; }},
            {"--help", [](Options* o) { o->help = true; }},
    };
    return kFlags;
}

// Only the exact short forms are translated. "-o=clip" stays as it is and ends up as an unknown
// option, since the "=" form needs two dashes.
std::string LongName(const std::string& arg) {
    if (arg == "-i") return "--input";
    if (arg == "-o") return "--output";
    if (arg == "-h") return "--help";
    return arg;
}

// Checks that need every option: the codec decides which profile and level names exist.
bool CheckTogether(Options* options, std::string* error) {
    // An empty name means the option was not given, and nothing is checked.
    if (!options->profile.empty() && !ProfileValue(options->codec, options->profile)) {
        *error = "--profile " + options->profile + " is not a " + CodecName(options->codec) +
                 " profile (one of: " + ProfileNames(options->codec) + ")";
        return false;
    }
    if (!options->level.empty() && !LevelValue(options->codec, options->level)) {
        *error = "--level " + options->level + " is not a " + CodecName(options->codec) +
                 " level (one of: " + LevelNames(options->codec) + ")";
        return false;
    }
    if (options->secure && options->codec != Codec::kAvc && options->codec != Codec::kHevc) {
        *error = std::string("--secure: the library has no secure ") + CodecName(options->codec) +
                 " component (only avc and hevc)";
        return false;
    }
    if (options->codec == Codec::kHeif) {
        // An explicit count other than 1 is an error instead of being reduced silently; an absent
        // count becomes 1 below.
        if (options->frames && *options->frames != 1) {
            *error = "heif encodes one still picture: --frames must be 1";
            return false;
        }
        options->frames = 1;
    }
    if (options->output.empty()) {
        *error = "no output file: give -o FILE";
        return false;
    }
    return true;
}

}  // namespace

// Starts from default options, so nothing of an earlier parse survives. A repeated option
// overwrites its earlier value. After a false return the options may be half filled and should not
// be used.
bool ParseOptions(int argc, const char* const argv[], Options* options, std::string* error) {
    *options = Options();
    for (int i = 1; i < argc; ++i) {
        std::string arg = LongName(argv[i]);
        std::string value;
        bool hasValue = false;
        const size_t equals = arg.find('=');
        // The split is at the first equals sign, so "--output=a=b" gives the value "a=b".
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        auto flag = Flags().find(arg);
        if (flag != Flags().end()) {
            // A flag can only be switched on; "--psnr=0" is refused so that it is not mistaken for
            // switching it off.
            if (hasValue) {
                *error = arg + " takes no value";
                return false;
            }
            flag->second(options);
            continue;
        }
        auto option = ValueOptions().find(arg);
        if (option == ValueOptions().end()) {
            *error = "unknown option " + std::string(argv[i]);
            return false;
        }
        // hasValue is tested and not an empty value: "--input=" carries an explicit empty value,
        // which apply refuses, and must not take the next argument instead.
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value: " + option->second.expected;
                return false;
            }
            // Advancing the index here keeps the loop from reading the value as an option.
            value = argv[++i];
        }
        if (!option->second.apply(value, options)) {
            *error = arg + " " + value + ": expected " + option->second.expected;
            return false;
        }
    }
    // Help skips the combined checks, so "--help" alone succeeds without an output file. Arguments
    // that are wrong in themselves have already failed in the loop.
    if (options->help) return true;
    return CheckTogether(options, error);
}

// These are the spellings ParseCodec accepts, so messages show names the user can type.
const char* CodecName(Codec codec) {
    switch (codec) {
        case Codec::kAvc: return "avc";
        case Codec::kHevc: return "hevc";
        case Codec::kMpeg4: return "mpeg4";
        case Codec::kH263: return "h263";
        case Codec::kHeif: return "heif";
    }
    return "?";
}

// The defaults, limits and names in this text are written by hand and must follow the code. The
// exit statuses repeat ExitCode, which leaves 1 unused.
std::string UsageText(const char* program) {
    return std::string("Usage: ") + program + " [options] -o FILE\n" +
           "Encodes a clip through the Codec2 encoder library and writes the elementary stream.\n"
           "\n"
           "Input (default: a moving test pattern, 352x288, 30 pictures):\n"
           "  -i, --input FILE     a Y4M file (size and rate from its header) or raw YUV (needs "
           "--size)\n"
           "  --format i420|nv12   layout of a raw YUV file (default i420)\n"
           "  --size WxH           picture size of raw YUV or of the test pattern\n"
           "  --frames N           encode at most N pictures\n"
           "  --fps RATE           pictures per second (30, 29.97, 30000/1001; default 30 or the "
           "Y4M's)\n"
           "\n"
           "Encoding:\n"
           "  --codec NAME         avc (default), hevc, mpeg4, h263, or heif for one still "
           "picture\n"
           "  --bitrate N          bits per second (800000, 800k, 2M)\n"
           "  --mode vbr|cbr|cq    variable or constant bitrate, or constant quality\n"
           "  --gop N              pictures from one key frame to the next (0: only the first)\n"
           "  --profile NAME       avc: baseline constrained-baseline main high constrained-high;\n"
           "                       hevc/heif: main main-still; mpeg4: simple advanced-simple; "
           "h263: baseline\n"
           "  --level NAME         avc/hevc: 3.1 4 ...; mpeg4: 0 0b 1 ... 6; h263: 10 20 ... 70\n"
           "  --prepend-headers    repeat the stream headers before every key frame\n"
           "  --secure             the secure component (avc and hevc only)\n"
           "  --engine NAME        v4l2 or proprietary for every component (default: as the "
           "build's\n"
           "                       device tree names them)\n"
           "\n"
           "Output and checks:\n"
           "  -o, --output FILE    the elementary stream (Annex B for avc, hevc and heif)\n"
           "  --psnr               decode the output again and print its average PSNR\n"
           "  --library FILE       the encoder library (default: libcodec2_kyn_venc.so beside the "
           "program)\n"
           "  --timeout SECONDS    give up when the component returns nothing for this long "
           "(default 10)\n"
           "  -h, --help           this text\n"
           "\n"
           "Exit status: 0 done, 2 bad arguments, 3 unreadable input, 4 library or component not\n"
           "available, 5 settings refused, 6 encoding error, 7 component stalled, 8 output not "
           "written.\n";
}

}  // namespace kyn::encode
