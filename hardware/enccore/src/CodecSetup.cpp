/*
 * Turns Settings into a configured libavcodec encoder in two steps: chooseCodec picks the library
 * encoder, then setUpContext rejects impossible settings, fills the fields common to all codecs
 * and hands over to one of three per-codec functions. Those write to whichever place the library
 * reads: context fields, dictionary options, or the parameter string of x264 and x265. A setting
 * the codec lacks is appended to setup->ignored instead of failing the setup. setRateControl
 * stands apart because it also runs in mid-stream, and the two canChange functions tell when such
 * a runtime change has an effect.
 */
#include "CodecSetup.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace kyn::enccore {
namespace {

// The sizes plain H.263 can signal; other sizes need the H.263+ custom picture format.
bool isStandardH263Size(uint32_t width, uint32_t height) {
    static const uint32_t kSizes[][2] = {
            {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (const auto& size : kSizes) {
        // Width and height must match as a pair, so 288x352 is not standard although 352x288 is.
        if (size[0] == width && size[1] == height) return true;
    }
    return false;
}

// Converts the ten-times form to the dotted one: 31 becomes "3.1" and 40 becomes "4.0". The
// largest uint32_t gives 11 characters, so the text is never cut.
std::string levelText(uint32_t level) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u", level / 10, level % 10);
    return text;
}

// Colon-separated "key=value" list for the x264/x265 parameter strings.
class ParamList {
public:
    // Nothing is escaped, so neither key nor value may contain a colon. Adding scenecut 0 and then
    // keyint 60 gives "scenecut=0:keyint=60".
    void add(const std::string& key, const std::string& value) {
        if (!mText.empty()) mText += ':';
        mText += key + '=' + value;
    }
    // A literal 0 lands here and not in the string overload, because an integer conversion ranks
    // above building a string from a null pointer.
    void add(const std::string& key, long value) { add(key, std::to_string(value)); }
    const std::string& text() const { return mText; }

private:
    std::string mText;
};

// Out-of-range values are pulled to the nearest bound instead of being refused: 40 becomes 31 for
// H.263 and stays 40 for H.264.
int clampQp(Codec codec, int32_t qp) { return std::clamp<int>(qp, minQpOf(codec), maxQpOf(codec)); }

void setUpH264(const Settings& s, AVCodecContext* c, CodecSetup* setup) {
    AVDictionary** opts = &setup->options;
    av_dict_set(opts, "preset", "veryfast", 0);
    av_dict_set(opts, "tune", "zerolatency", 0);
    av_dict_set(opts, "forced-idr", "1", 0);
    ParamList params;
    // Without this the library would insert key frames of its own at scene changes and break the
    // requested period.
    params.add("scenecut", 0);
    switch (s.profile) {
        case Profile::kDefault: break;
        case Profile::kBaseline: av_dict_set(opts, "profile", "baseline", 0); break;
        case Profile::kMain: av_dict_set(opts, "profile", "main", 0); break;
        case Profile::kHigh: av_dict_set(opts, "profile", "high", 0); break;
        default: setup->ignored.push_back("profile not an H.264 profile"); break;
    }
    if (s.level) av_dict_set(opts, "level", levelText(s.level).c_str(), 0);
    if (s.rateControl == RateControl::kConstantQp) {
        av_dict_set_int(opts, "qp", clampQp(s.codec, s.constantQp), 0);
    }
    if (s.profile == Profile::kBaseline && s.bFrames) {
        setup->ignored.push_back("B frames in the baseline profile");
    } else {
        // In the baseline branch above, max_b_frames keeps the 0 that setUpContext stored before
        // calling here.
        c->max_b_frames = static_cast<int>(s.bFrames);
    }
    if (s.intraRefreshPeriod) {
        // The rolling refresh replaces key frames and sweeps once per key frame period.
        if (s.keyFramePeriod == 0) {
            params.add("intra-refresh", 1);
            // With intra refresh on, keyint is the sweep length: a period of 30 refreshes the
            // whole picture over 30 pictures.
            params.add("keyint", static_cast<long>(s.intraRefreshPeriod));
        } else {
            setup->ignored.push_back("intra refresh together with a key frame period");
        }
    }
    // setUpContext has put 0 in gop_size, which libavcodec reads as intra only; the explicit
    // keyint replaces it so that only the first picture is a key frame.
    if (s.keyFramePeriod == 0 && !s.intraRefreshPeriod) params.add("keyint", "infinite");
    av_dict_set(opts, "x264-params", params.text().c_str(), 0);
}

void setUpHevc(const Settings& s, CodecSetup* setup) {
    AVDictionary** opts = &setup->options;
    av_dict_set(opts, "preset", "ultrafast", 0);
    av_dict_set(opts, "tune", "zerolatency", 0);
    av_dict_set(opts, "forced-idr", "1", 0);
    ParamList params;
    params.add("log-level", "none");  // the library prints banners and statistics otherwise
    params.add("pools", "4");
    params.add("frame-threads", 1);
    params.add("scenecut", 0);
    // Here the B-frame run travels in the parameter string, which is why this function needs no
    // codec context.
    params.add("bframes", static_cast<long>(s.bFrames));
    // The library refuses B frames without a lookahead deeper than their run.
    if (s.bFrames) params.add("rc-lookahead", static_cast<long>(s.bFrames) + 1);
    switch (s.profile) {
        case Profile::kDefault: break;
        case Profile::kMain: av_dict_set(opts, "profile", "main", 0); break;
        default: setup->ignored.push_back("profile not an HEVC profile"); break;
    }
    if (s.level) params.add("level-idc", levelText(s.level));
    // 0 means no bound, so the parameter is left out and the library's default stays.
    if (s.minQp) params.add("qpmin", clampQp(s.codec, s.minQp));
    if (s.maxQp) params.add("qpmax", clampQp(s.codec, s.maxQp));
    if (s.rateControl == RateControl::kConstantQp) params.add("qp", clampQp(s.codec, s.constantQp));
    if (s.intraRefreshPeriod) {
        if (s.keyFramePeriod == 0) {
            params.add("intra-refresh", 1);
            params.add("keyint", static_cast<long>(s.intraRefreshPeriod));
        } else {
            setup->ignored.push_back("intra refresh together with a key frame period");
        }
    } else {
        // -1 is x265's spelling of an unlimited period, for the case where only the first picture
        // is a key frame.
        params.add("keyint", s.keyFramePeriod ? static_cast<long>(s.keyFramePeriod) : -1L);
        // Lets key frames follow each other directly, as a period of 1 needs.
        params.add("min-keyint", 1);
    }
    if (s.tileColumns > 1 || s.tileRows > 1)
        setup->ignored.push_back("tiles (the HEVC encoder has none)");
    av_dict_set(opts, "x265-params", params.text().c_str(), 0);
}

// MPEG-4 part 2 and H.263 share libavcodec's own encoder family.
void setUpMpegVideo(const Settings& s, AVCodecContext* c, CodecSetup* setup) {
    AVDictionary** opts = &setup->options;
    av_dict_set(opts, "sc_threshold", "1000000000", 0);  // key frames only where asked
    if (s.rateControl == RateControl::kConstantQp) {
        // encode() tests this same flag to decide whether to put a QP on each picture.
        // global_quality holds the clamped QP scaled to lambda units, and encode() divides by the
        // same factor to get it back.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = clampQp(s.codec, s.constantQp) * FF_QP2LAMBDA;
    }
    if (s.codec == Codec::kMpeg4) {
        c->max_b_frames = static_cast<int>(s.bFrames);
        switch (s.profile) {
            case Profile::kDefault: break;
            case Profile::kSimple: c->profile = FF_PROFILE_MPEG4_SIMPLE; break;
            case Profile::kAdvancedSimple: c->profile = FF_PROFILE_MPEG4_ADVANCED_SIMPLE; break;
            default: setup->ignored.push_back("profile not an MPEG-4 part 2 profile"); break;
        }
        if (s.level) c->level = static_cast<int>(s.level);
    } else {
        // Only the note is needed, since max_b_frames is already 0 from setUpContext.
        if (s.bFrames) setup->ignored.push_back("B frames (H.263 has none)");
        if (s.profile != Profile::kDefault && s.profile != Profile::kBaseline) {
            setup->ignored.push_back("profile not the H.263 baseline");
        }
        if (s.level) setup->ignored.push_back("level (H.263 does not signal it)");
    }
    if (s.intraRefreshPeriod) setup->ignored.push_back("intra refresh");
    // The encoder family caps the key frame period; 0 ("only the first") becomes that cap.
    constexpr uint32_t kLongestPeriod = 600;
    // A period of exactly 600 passes without a note and keeps the gop_size set by setUpContext; 0
    // and 601 are both noted and become 600.
    if (s.keyFramePeriod == 0 || s.keyFramePeriod > kLongestPeriod) {
        setup->ignored.push_back("key frame period above 600 pictures");
        c->gop_size = kLongestPeriod;
    }
}

}  // namespace

// Under a constant QP the context's bitrate fields stay untouched. kVariable sets just the
// average; kConstant adds a peak equal to it and a buffer of one second, so 2000000 bits per
// second gets a 2000000-bit buffer.
void setRateControl(const Settings& s, uint32_t bitrate, AVCodecContext* c) {
    if (s.rateControl == RateControl::kConstantQp) return;
    c->bit_rate = bitrate;
    if (s.rateControl == RateControl::kConstant) {
        c->rc_max_rate = bitrate;
        // rc_buffer_size is an int, so larger bitrates are capped before the cast.
        c->rc_buffer_size = static_cast<int>(std::min<uint32_t>(bitrate, INT32_MAX));
    }
}

// The MPEG-4 part 2 and H.263 scale starts at 1, so there a QP of 0 is clamped up to 1.
int minQpOf(Codec codec) { return codec == Codec::kH264 || codec == Codec::kHevc ? 0 : 1; }
int maxQpOf(Codec codec) { return codec == Codec::kH264 || codec == Codec::kHevc ? 51 : 31; }

// Measured on the libraries: only the H.264 library retargets its bitrate, and only through the
// buffer model of constant bitrate; only the MPEG-4 part 2 / H.263 family takes a QP per picture.
bool canChangeBitrateLive(const Settings& s) {
    return s.codec == Codec::kH264 && s.rateControl == RateControl::kConstant;
}
bool canChangeFrameQpLive(const Settings& s) {
    // The rate control condition matches the one under which setUpMpegVideo sets the QSCALE flag;
    // without that flag encode() would leave the frame QP unused.
    return s.rateControl == RateControl::kConstantQp &&
           (s.codec == Codec::kMpeg4 || s.codec == Codec::kH263);
}

const AVCodec* chooseCodec(const Settings& s, std::string* error) {
    const char* name = nullptr;
    switch (s.codec) {
        case Codec::kH264: name = "libx264"; break;
        case Codec::kHevc: name = "libx265"; break;
        case Codec::kMpeg4: name = "mpeg4"; break;
        // 352x288 selects "h263", while 640x360 is not in the table and selects "h263p".
        case Codec::kH263: name = isStandardH263Size(s.width, s.height) ? "h263" : "h263p"; break;
    }
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    // error is written without a null check, so the caller must pass a string. A codec value
    // outside the enum leaves name null and shows as "?".
    if (!codec) *error = std::string("encoder ") + (name ? name : "?") + " not available";
    return codec;
}

bool setUpContext(const Settings& s, AVCodecContext* c, CodecSetup* setup, std::string* error) {
    // With 4:2:0 sampling each chroma plane has half the width and half the height, so an odd size
    // would leave a partial sample. All the checks come before the first write to the context.
    if (s.width == 0 || s.height == 0 || (s.width & 1) || (s.height & 1)) {
        *error = "picture size must be even and non-zero";
        return false;
    }
    // 0 stands for the picture's own size in both fields, so just explicit values are compared.
    if ((s.stride && s.stride < s.width) || (s.sliceHeight && s.sliceHeight < s.height)) {
        *error = "stride or slice height smaller than the picture";
        return false;
    }
    switch (s.layout) {
        case PixelLayout::kYV12:
        case PixelLayout::kI420:
        case PixelLayout::kNV12:
        case PixelLayout::kNV21: break;
        default: *error = "unknown pixel layout"; return false;
    }
    // The order is checked only when both bounds are given, because 0 means no bound.
    if (s.minQp && s.maxQp && s.minQp > s.maxQp) {
        *error = "minimum QP above the maximum";
        return false;
    }
    if (s.rateControl != RateControl::kConstantQp && s.bitrate == 0) {
        *error = "a bitrate mode needs a non-zero bitrate";
        return false;
    }
    if (s.frameRateNum == 0 || s.frameRateDen == 0 || s.frameRateNum > INT32_MAX ||
        s.frameRateDen > INT32_MAX) {
        *error = "frame rate must be a positive fraction";
        return false;
    }
    // These general values go in before the per-codec switch below, whose functions overwrite some
    // of them, such as gop_size and max_b_frames. Moving them after the switch would undo those
    // choices.
    c->width = static_cast<int>(s.width);
    c->height = static_cast<int>(s.height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->framerate = AVRational{static_cast<int>(s.frameRateNum), static_cast<int>(s.frameRateDen)};
    // Pictures are numbered in presentation order; the caller's timestamps are kept aside.
    c->time_base = av_inv_q(c->framerate);
    c->gop_size = static_cast<int>(std::min<uint32_t>(s.keyFramePeriod, INT32_MAX));
    c->max_b_frames = 0;
    c->thread_count = 1;
    // With this flag the library puts the headers in extradata instead of the stream;
    // LavcEncoder::open copies them from there for the separate configuration unit.
    if (!s.prependHeaders) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (s.minQp) c->qmin = clampQp(s.codec, s.minQp);
    if (s.maxQp) c->qmax = clampQp(s.codec, s.maxQp);
    setRateControl(s, s.bitrate, c);
    if (s.codec != Codec::kHevc && (s.tileColumns > 1 || s.tileRows > 1)) {
        setup->ignored.push_back("tiles (the codec has none)");
    }
    // The HEVC library chooses the tier from its own buffer model; asking for high is not enough.
    if (s.highTier) setup->ignored.push_back("high tier");
    switch (s.codec) {
        case Codec::kH264: setUpH264(s, c, setup); break;
        case Codec::kHevc: setUpHevc(s, setup); break;
        case Codec::kMpeg4:
        case Codec::kH263: setUpMpegVideo(s, c, setup); break;
    }
    return true;
}

}  // namespace kyn::enccore
