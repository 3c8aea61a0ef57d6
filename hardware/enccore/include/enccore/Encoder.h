// The encoding core shared by the stand-in kernel codec driver and the stand-in codec driver
// library. It takes what a hardware encoder is told, reads pictures from memory the caller maps and
// writes coded units into memory the caller maps, so both stand-ins return real bitstreams.
//
// How a driver uses it:
//   auto encoder = kyn::enccore::Encoder::create(settings, &error);
//   encoder->encode(picture);              // one picture in ...
//   while (encoder->hasUnit())             // ... gives its unit(s) out, oldest first
//       encoder->takeUnit(outputBuffer, &unit);
//   encoder->drain();                      // end of stream: units still held come out
//
// Latency: with `bFrames` 0 (the default) every `encode` leaves exactly one picture unit waiting
// (plus, once, the codec-configuration unit in front of it when headers are not prepended), as a
// hardware encoder does. B frames are honoured only when asked for and only by codecs that have
// them (H.264, HEVC, MPEG-4 part 2); then units come out in decoding order and some `encode` calls
// leave no unit, and `drain` releases the held-back pictures at the end. Each picture unit always
// carries the timestamp of the picture it codes.
//
// Threads: an Encoder is not thread-safe; its owner serialises the calls (the runtime setters
// included). Separate Encoder objects may be used on separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kyn::enccore {

enum class Codec { kH264, kHevc, kMpeg4, kH263 };

// Input layouts of 8-bit 4:2:0 pictures. Planar layouts: Y, then two quarter planes (YV12: V then
// U; I420: U then V) whose stride is half the luma stride. Semi-planar: Y, then one interleaved
// chroma plane (NV12: U first; NV21: V first) with the luma stride.
enum class PixelLayout { kYV12, kI420, kNV12, kNV21 };

enum class RateControl {
    kVariable,    // average bitrate
    kConstant,    // bitrate with a buffer model that caps the peaks
    kConstantQp,  // no bitrate target: every picture at `constantQp` (or the frame QP)
};

enum class Profile {
    kDefault,         // the encoder's own choice
    kBaseline,        // H.264 constrained baseline / H.263 baseline
    kMain,            // H.264 main / HEVC main
    kHigh,            // H.264 high
    kSimple,          // MPEG-4 part 2 simple
    kAdvancedSimple,  // MPEG-4 part 2 advanced simple
};

struct Settings {
    Codec codec = Codec::kH264;
    uint32_t width = 0;  // visible size in pixels; both must be even and non-zero
    uint32_t height = 0;
    PixelLayout layout = PixelLayout::kI420;
    uint32_t stride = 0;       // bytes per luma row in the input; 0 means `width`
    uint32_t sliceHeight = 0;  // luma rows before the chroma starts in one buffer; 0 means `height`

    uint32_t frameRateNum = 30;  // pictures per second as a fraction
    uint32_t frameRateDen = 1;

    RateControl rateControl = RateControl::kVariable;
    uint32_t bitrate = 1000000;  // bits per second (ignored under kConstantQp)
    int32_t constantQp = 26;     // used by kConstantQp

    // Pictures from one key frame to the next, counted from the last one (a requested key frame
    // restarts the count); 1: every picture; 0: only the first (MPEG-4 part 2 and H.263 cap it
    // at 600 and note that).
    uint32_t keyFramePeriod = 30;
    uint32_t bFrames = 0;  // B pictures between references (at most 16); see the latency note above
    // Pictures over which a rolling intra refresh sweeps the picture; 0: off. H.264 and HEVC,
    // with keyFramePeriod 0 (the sweep replaces the periodic key frames).
    uint32_t intraRefreshPeriod = 0;

    Profile profile = Profile::kDefault;
    // 0: the encoder's choice. H.264 and HEVC: ten times the level (31 is level 3.1). MPEG-4 part
    // 2: the level number of the profile (0-5). H.263: the level number (10, 20, 30, 40, 45, 50,
    // 60, 70).
    uint32_t level = 0;
    bool highTier = false;  // HEVC; recorded as not honoured (the library picks its tier)

    int32_t minQp = 0;  // QP bounds in the codec's own scale (H.263/MPEG-4: 1-31); 0: none
    int32_t maxQp = 0;

    // true: the stream headers (SPS/PPS, VPS/SPS/PPS, VOL) precede every key frame unit.
    // false: they come once, as a separate kCodecConfig unit ahead of the first picture unit.
    bool prependHeaders = true;

    // 0 or 1: no tiles. None of the encoders here codes tiles, so more is recorded as not honoured.
    uint32_t tileColumns = 0;
    uint32_t tileRows = 0;
};

// One input picture, read through the caller's mapping. `planeCount` is 1 when the whole picture
// lies in one buffer (chroma after `sliceHeight` luma rows), 2 or 3 when planes are separate
// (2: luma plus the rest of the picture in the second plane).
struct Picture {
    struct Plane {
        const uint8_t* data = nullptr;
        size_t size = 0;  // bytes readable at `data`
    };
    Plane planes[3];
    uint32_t planeCount = 1;
    int64_t timestampUs = 0;
};

// Memory the caller maps for one coded unit.
struct OutputBuffer {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

enum class UnitKind {
    kCodecConfig,  // stream headers only (see Settings::prependHeaders)
    kPicture,      // one coded picture (access unit)
};

struct Unit {
    UnitKind kind = UnitKind::kPicture;
    size_t size = 0;          // bytes written; with kBufferTooSmall the size the unit needs
    bool keyFrame = false;    // picture units: a random access point (IDR / I-VOP / I picture)
    int64_t timestampUs = 0;  // the coded picture's; codec config: that of the first picture
};

enum class Status {
    kOk,
    kNoUnit,          // takeUnit: nothing waiting
    kBufferTooSmall,  // takeUnit: the unit stays waiting; Unit::size says what it needs
    kBadInput,        // a picture that does not match the settings, or a null/short plane
    kBusy,   // encode: too many units waiting; the picture was not taken, take units and give it
             // again
    kError,  // the encoder failed (the picture is lost) or was used after drain
};

const char* toString(Status status);

class Encoder {
public:
    // Opens an encoder, or returns null and says why in `error` (size not even, an unknown
    // layout, the codec library refusing). Settings the codec cannot honour do not fail: they are
    // listed by ignoredSettings().
    static std::unique_ptr<Encoder> create(const Settings& settings, std::string* error);
    virtual ~Encoder() = default;

    // Encodes one picture. Its unit(s) wait until taken. Runtime changes made before this call
    // apply to this picture.
    virtual Status encode(const Picture& picture) = 0;

    // End of stream: every picture still held back by the codec becomes a waiting unit.
    // After this, encode returns kError.
    virtual Status drain() = 0;

    virtual bool hasUnit() const = 0;

    // Copies the oldest waiting unit into `out` and fills `unit`. With kBufferTooSmall nothing is
    // written and the unit stays waiting (take it again with a larger buffer, or discardUnit).
    virtual Status takeUnit(const OutputBuffer& out, Unit* unit) = 0;
    virtual void discardUnit() = 0;

    // Runtime changes, effective from the next picture given to encode.
    // The setters return false (and record it in ignoredSettings) when the codec cannot honour
    // them: a new bitrate is honoured by H.264 under RateControl::kConstant; a frame QP by MPEG-4
    // part 2 and H.263 under RateControl::kConstantQp. A key frame request always is.
    virtual bool setBitrate(uint32_t bitsPerSecond) = 0;
    virtual void requestKeyFrame() = 0;
    // A QP for the following pictures (codec's own scale, clamped to it); -1 returns to
    // Settings::constantQp.
    virtual bool setFrameQp(int32_t qp) = 0;

    // Human-readable notes of settings and changes that were recorded and not honoured, each once.
    virtual const std::vector<std::string>& ignoredSettings() const = 0;

    // The stream headers (empty for H.263, and when headers are prepended).
    virtual std::vector<uint8_t> codecConfig() const = 0;

    // The settings in use (a B-frame run beyond what the codecs take is shortened).
    virtual const Settings& settings() const = 0;

    // Why the last call that did not return kOk failed, for the caller's log.
    virtual const std::string& lastError() const = 0;
};

// Bytes one picture of these settings occupies in a single buffer (stride x sliceHeight x 3/2).
size_t pictureBytes(const Settings& settings);

}  // namespace kyn::enccore
