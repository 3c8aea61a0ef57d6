// The node's encoder: the encoding core of the stand-ins, configured from the formats and
// controls the node received.
#include <vcodec/v4l2/KynVideoDev.h>

#include <enccore/Encoder.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "EncodeSession.h"

namespace kyn::vcodec_driver {
namespace {

using enccore::Codec;
using enccore::PixelLayout;
using enccore::Profile;
using enccore::RateControl;

// Several fourccs share a codec: both HEVC codes and HEIF are coded as HEVC. An unknown code
// returns false and leaves |codec| untouched, which makes makeEncodeSession() return null.
bool codecOf(uint32_t fourcc, Codec* codec) {
    switch (fourcc) {
        case V4L2_PIX_FMT_H264: *codec = Codec::kH264; return true;
        case V4L2_PIX_FMT_H265:
        case V4L2_PIX_FMT_HEVC:
        case V4L2_PIX_FMT_HEIF: *codec = Codec::kHevc; return true;
        case V4L2_PIX_FMT_MPEG4: *codec = Codec::kMpeg4; return true;
        case V4L2_PIX_FMT_H263: *codec = Codec::kH263; return true;
        default: return false;
    }
}

bool layoutOf(uint32_t fourcc, PixelLayout* layout) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12: *layout = PixelLayout::kNV12; return true;
        case V4L2_PIX_FMT_NV21: *layout = PixelLayout::kNV21; return true;
        case V4L2_PIX_FMT_YUV420: *layout = PixelLayout::kI420; return true;
        case V4L2_PIX_FMT_YVU420: *layout = PixelLayout::kYV12; return true;
        default: return false;
    }
}

// Turns the V4L2 profile menu value into the core's profile. A negative value means none was set,
// and a value without a counterpart, such as H.264 Extended, also falls back to kDefault instead
// of failing.
Profile profileOf(Codec codec, int32_t v4l2) {
    if (v4l2 < 0) return Profile::kDefault;
    switch (codec) {
        case Codec::kH264:
            // The menu starts with Baseline (0) and Constrained Baseline (1), so one comparison
            // catches both; negative values were handled above.
            return v4l2 <= V4L2_MPEG_VIDEO_H264_PROFILE_CONSTRAINED_BASELINE ? Profile::kBaseline
                   : v4l2 == V4L2_MPEG_VIDEO_H264_PROFILE_MAIN               ? Profile::kMain
                   : v4l2 == V4L2_MPEG_VIDEO_H264_PROFILE_HIGH               ? Profile::kHigh
                                                                             : Profile::kDefault;
        case Codec::kHevc:
            return v4l2 == V4L2_MPEG_VIDEO_HEVC_PROFILE_MAIN ? Profile::kMain : Profile::kDefault;
        case Codec::kMpeg4:
            return v4l2 == V4L2_MPEG_VIDEO_MPEG4_PROFILE_SIMPLE ? Profile::kSimple
                   : v4l2 == V4L2_MPEG_VIDEO_MPEG4_PROFILE_ADVANCED_SIMPLE
                           ? Profile::kAdvancedSimple
                           : Profile::kDefault;
        case Codec::kH263: return Profile::kBaseline;
    }
    return Profile::kDefault;
}

// The V4L2 level menu value (the driver's own codes for H.263) as the core counts levels.
uint32_t levelOf(Codec codec, int32_t v4l2) {
    // Indexed by the menu value, so the order must follow the V4L2 enum. Level 4.0 is menu value
    // 11 and gives 40; level 1b, value 1, has no number of its own here and gives 10 like level
    // 1.0.
    static const uint32_t kAvc[] = {10, 10, 11, 12, 13, 20, 21, 22, 30, 31,
                                    32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    static const uint32_t kHevc[] = {10, 20, 21, 30, 31, 40, 41, 50, 51, 52, 60, 61, 62};
    static const uint32_t kMpeg4[] = {0, 0, 1, 2, 3, 3, 4, 5, 5};
    static const uint32_t kH263[] = {10, 20, 30, 40, 45, 50, 60, 70};
    // A negative value or one past the table's end gives 0 instead of reading outside it. For
    // example, -1 gives 0 for every codec.
    auto pick = [v4l2](const uint32_t* table, size_t n) {
        return v4l2 >= 0 && static_cast<size_t>(v4l2) < n ? table[v4l2] : 0u;
    };
    switch (codec) {
        case Codec::kH264: return pick(kAvc, std::size(kAvc));
        case Codec::kHevc: return pick(kHevc, std::size(kHevc));
        case Codec::kMpeg4: return pick(kMpeg4, std::size(kMpeg4));
        case Codec::kH263: return pick(kH263, std::size(kH263));
    }
    return 0;
}

// One running stream: owns the core encoder and remembers the settings of the previous picture, so
// that only changes are passed on to the encoder.
class EnccoreEncodeSession : public EncodeSession {
public:
    // |settings| must be those the encoder was created with, as the first encode() compares
    // against them.
    EnccoreEncodeSession(std::unique_ptr<enccore::Encoder> encoder, const EncodeSettings& settings)
        : mEncoder(std::move(encoder)), mLast(settings) {}

    std::vector<uint8_t> header() override { return mEncoder->codecConfig(); }

    // Applies changed settings, hands the picture to the core, then drains the coded units into
    // |out| one after another. Returns false with the reason in lastError(); if that happens while
    // draining, |packet| may already count units written before.
    bool encode(const Picture& picture, int64_t timestampUs, const EncodeSettings& now,
                bool forceKeyFrame, CodedMemory out, Packet* packet) override {
        // Only bitrate and frame QP can change while the stream runs; other differences in |now|
        // have no effect on the encoder. A bitrate of 0 or less keeps the rate in force.
        if (now.bitrate != mLast.bitrate && now.bitrate > 0)
            mEncoder->setBitrate(static_cast<uint32_t>(now.bitrate));
        if (now.frameQp != mLast.frameQp) mEncoder->setFrameQp(now.frameQp);
        mLast = now;
        // Must come before encode() below for the request to apply to this picture.
        if (forceKeyFrame) mEncoder->requestKeyFrame();
        enccore::Picture in;
        // Capped at 3, the size of the plane arrays in Picture.
        in.planeCount = std::min<uint32_t>(picture.planes, 3);
        for (uint32_t i = 0; i < in.planeCount; ++i)
            in.planes[i] = {picture.plane[i], picture.planeSize[i]};
        in.timestampUs = timestampUs;
        const enccore::Status encoded = mEncoder->encode(in);
        if (encoded != enccore::Status::kOk) return fail("the coder refused the picture", encoded);
        *packet = {};
        // Example with room for 1000 bytes and units of 600 and 700: the first is written whole,
        // the second finds 400 left, so its first 400 bytes are kept, size becomes 1000 and cut is
        // set.
        while (mEncoder->hasUnit()) {
            enccore::Unit unit;
            // Without client memory the room is 0, so no byte is written through the null pointer.
            const size_t room = out.data ? out.room - packet->size : 0;
            enccore::Status s =
                    mEncoder->takeUnit({out.data ? out.data + packet->size : nullptr, room}, &unit);
            if (s == enccore::Status::kBufferTooSmall) {
                // A unit larger than the buffer: what fits goes out, cut where the buffer ends.
                if (mOverflow.size() < unit.size) mOverflow.resize(unit.size);
                // Relies on the refused call having set unit.size and left the unit in the
                // encoder, so that it can be taken again into the larger buffer.
                s = mEncoder->takeUnit({mOverflow.data(), mOverflow.size()}, &unit);
                if (s != enccore::Status::kOk) return fail("a unit larger than the buffer", s);
                // Checked before the copy, so that a header that does not fit neither uses up room
                // nor marks the picture as cut.
                if (unit.kind == enccore::UnitKind::kCodecConfig) continue;
                // Once the buffer is full, room is 0 and further units are taken and dropped,
                // which lets the loop end with the encoder drained.
                const size_t n = std::min(unit.size, room);
                if (n > 0) memcpy(out.data + packet->size, mOverflow.data(), n);
                packet->size += n;
                packet->keyFrame = unit.keyFrame;
                packet->cut = true;
                continue;
            }
            if (s != enccore::Status::kOk) return fail("the coded unit could not be taken", s);
            // The stream headers went out on their own, ahead of the first picture.
            if (unit.kind == enccore::UnitKind::kCodecConfig) continue;
            // The next unit is written right behind this one, as its address and room are worked
            // out from this size.
            packet->size += unit.size;
            packet->keyFrame = unit.keyFrame;
        }
        return true;
    }

    const std::string& lastError() const override { return mError; }

private:
    // Returns false so that callers can record the reason and leave in one statement.
    bool fail(const char* what, enccore::Status status) {
        mError = std::string(what) + ": " + enccore::toString(status) + " (" +
                 mEncoder->lastError() + ")";
        return false;
    }

    std::unique_ptr<enccore::Encoder> mEncoder;
    EncodeSettings mLast;
    std::vector<uint8_t> mOverflow;  // only for units larger than the bitstream buffer
    std::string mError;
};

}  // namespace

// Translates the node's settings into the core's. Returns null when the coded or raw format has no
// counterpart, or when the core refuses the combination.
std::unique_ptr<EncodeSession> makeEncodeSession(const EncodeSettings& s) {
    enccore::Settings settings;
    if (!codecOf(s.coded, &settings.codec) || !layoutOf(s.pixelformat, &settings.layout))
        return nullptr;
    settings.width = s.width;
    settings.height = s.height;
    // The rate is a whole number of frames per second over 1; an unset rate counts as 30.
    settings.frameRateNum = s.frameRate > 0 ? s.frameRate : 30;
    settings.frameRateDen = 1;
    // A mode other than CBR or CQ is treated as variable bitrate.
    settings.rateControl =
            s.bitrateMode == V4L2_MPEG_VIDEO_BITRATE_MODE_CBR  ? RateControl::kConstant
            : s.bitrateMode == V4L2_MPEG_VIDEO_BITRATE_MODE_CQ ? RateControl::kConstantQp
                                                               : RateControl::kVariable;
    // When no bitrate was set, the core's own default stays in place.
    if (s.bitrate > 0) settings.bitrate = static_cast<uint32_t>(s.bitrate);
    settings.keyFramePeriod = s.gop > 0 ? static_cast<uint32_t>(s.gop) : 0;
    settings.profile = profileOf(settings.codec, s.profile);
    settings.level = levelOf(settings.codec, s.level);
    // The tier exists only in HEVC, so a leftover tier control is ignored for the other codecs.
    settings.highTier = settings.codec == Codec::kHevc && s.tier == 1;
    // The driver's QP bound controls hold -1 for no bound, the core 0.
    settings.minQp = std::max(s.minQp, 0);
    settings.maxQp = std::max(s.maxQp, 0);
    settings.prependHeaders = s.prependHeader;
    std::string error;
    auto encoder = enccore::Encoder::create(settings, &error);
    if (!encoder) return nullptr;
    // Negative means no fixed QP. It is set before the first picture, and the session starts from
    // the same |s|, so encode() does not send it again until it changes.
    if (s.frameQp >= 0) encoder->setFrameQp(s.frameQp);
    return std::make_unique<EnccoreEncodeSession>(std::move(encoder), s);
}

}  // namespace kyn::vcodec_driver
