// Engine overhead per picture: the V4L2 engine on the stand-in node (which codes with the
// encoding core) against the encoding core alone, picture by picture on the same pictures, one
// picture in flight at a time. The benchmark's time is the engine's; the counters compare it with
// the core's.
#include <benchmark/benchmark.h>
#include <enccore/Encoder.h>
#include <kynvcodec/StandInDriver.h>
#include <testsupport/EngineBench.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/VCodecV4L2Enc.h>

namespace {

using kyn::enccore::Codec;
using kyn::test::bench::PictureSize;

struct CodecCase {
    const char* name;
    const char* component;
    Codec codec;
    uint32_t mediaType;
    uint32_t profile;  // V4L2 menu value
    uint32_t level;
    kyn::enccore::Profile coreProfile;
    uint32_t coreLevel;
};

const CodecCase kCodecs[] = {
        {"H264", "c2.kyn.avc.encoder.v4l2", Codec::kH264, V4L2_PIX_FMT_H264,
         V4L2_MPEG_VIDEO_H264_PROFILE_HIGH, V4L2_MPEG_VIDEO_H264_LEVEL_4_1,
         kyn::enccore::Profile::kHigh, 41},
        {"HEVC", "c2.kyn.hevc.encoder.v4l2", Codec::kHevc, V4L2_PIX_FMT_H265,
         V4L2_MPEG_VIDEO_HEVC_PROFILE_MAIN, V4L2_MPEG_VIDEO_HEVC_LEVEL_4_1,
         kyn::enccore::Profile::kMain, 41},
};

// What the stand-in node derives from the controls the benchmark gives the engine.
kyn::enccore::Settings coreSettings(const CodecCase& c, const PictureSize& size) {
    kyn::enccore::Settings s;
    s.codec = c.codec;
    s.width = size.width;
    s.height = size.height;
    s.layout = kyn::enccore::PixelLayout::kNV12;
    s.rateControl = kyn::enccore::RateControl::kConstant;
    s.bitrate = kyn::test::bench::bitrateAt(size);
    s.keyFramePeriod = 30;
    s.profile = c.coreProfile;
    s.level = c.coreLevel;
    s.minQp = 10;
    s.maxQp = 51;
    s.prependHeaders = true;
    return s;
}

void BM_V4l2Engine(benchmark::State& state, CodecCase c, PictureSize size) {
    kyn::vcodec_driver::Driver::get().reset();
    kyn::test::bench::PictureSet pictures(size);
    kyn::test::bench::CoreAlone core(coreSettings(c, size));
    if (!core.ok()) {
        state.SkipWithError(core.error().c_str());
        return;
    }
    {
        kyn::test::bench::EngineCoder engine(pictures, std::max<size_t>(pictures.bytes(), 1 << 20));
        const kyn::test::bench::EngineCoder::Values values{
                {"raw.pixel-format", V4L2_PIX_FMT_NV12},
                {"raw.size.width", size.width},
                {"raw.size.height", size.height},
                {"coded.frame-rate", 30},
                {"coding.sync-frame-interval", 30},
                {"coded.bitrate", kyn::test::bench::bitrateAt(size)},
                {"algo.bitrate-mode", V4L2_MPEG_VIDEO_BITRATE_MODE_CBR},
                {"kyn.venc.max.qp", 51},
                {"kyn.venc.min.qp", 10},
                {"output.media-type", c.mediaType},
                {"output.buffers.prepend-header", 1},
                {"coded.pl.profile", c.profile},
                {"coded.pl.level", c.level}};
        if (!engine.start(v4l2_getVCodec(c.component), values)) {
            state.SkipWithError("engine did not initialise");
        } else {
            kyn::test::bench::runPaired(state, pictures, core, engine);
        }
    }
    kyn::vcodec_driver::Driver::get().reset();
}

[[maybe_unused]] const bool kRegistered =
        kyn::test::bench::registerCases("BM_V4l2Engine", kCodecs, BM_V4l2Engine);

}  // namespace
