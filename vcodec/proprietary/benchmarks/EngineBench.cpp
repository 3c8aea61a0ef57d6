// Engine overhead per picture: the proprietary engine on the stand-in driver library (which codes
// with the encoding core) against the encoding core alone, picture by picture on the same
// pictures, one picture in flight at a time. The benchmark's time is the engine's; the counters
// compare it with the core's.
#include <benchmark/benchmark.h>
#include <enccore/Encoder.h>
#include <testsupport/DeviceRoot.h>
#include <testsupport/EngineBench.h>
#include <vcengine/VcEngineControl.h>
#include <vcodec/VCodecStore.h>
#include <vcodec/proprietary/VCodecProprietaryEnc.h>

namespace {

using kyn::enccore::Codec;
using kyn::test::bench::PictureSize;

struct CodecCase {
    const char* name;
    const char* component;
    Codec codec;
};

const CodecCase kCodecs[] = {
        {"H264", "c2.kyn.avc.encoder.proprietary", Codec::kH264},
        {"HEVC", "c2.kyn.hevc.encoder.proprietary", Codec::kHevc},
};

// What the stand-in library opens its core with for the values the benchmark gives the engine
// (planar pictures, the library's default rate control, headers apart from the pictures).
kyn::enccore::Settings coreSettings(const CodecCase& c, const PictureSize& size) {
    kyn::enccore::Settings s;
    s.codec = c.codec;
    s.width = size.width;
    s.height = size.height;
    s.layout = kyn::enccore::PixelLayout::kI420;
    s.bitrate = kyn::test::bench::bitrateAt(size);
    s.keyFramePeriod = 30;
    s.prependHeaders = false;
    return s;
}

void BM_ProprietaryEngine(benchmark::State& state, CodecCase c, PictureSize size) {
    kyn::test::DeviceRoot root;
    root.copyFile(VCENGINE_PATH, "/vendor/lib64/libvcengine.so");
    vcengine::Control library(root.hostPath("/vendor/lib64/libvcengine.so"));
    if (!library.ok()) {
        state.SkipWithError("the driver library did not load");
        return;
    }
    library.reset();
    kyn::test::bench::PictureSet pictures(size);
    kyn::test::bench::CoreAlone core(coreSettings(c, size));
    if (!core.ok()) {
        state.SkipWithError(core.error().c_str());
        return;
    }
    kyn::test::bench::EngineCoder engine(pictures, std::max<size_t>(pictures.bytes(), 1 << 20));
    const kyn::test::bench::EngineCoder::Values values{
            {"raw.pixel-format", 3},
            {"raw.size.width", size.width},
            {"raw.size.height", size.height},
            {"raw.crop.width", size.width},
            {"raw.crop.height", size.height},
            {"coded.frame-rate", 30},
            {"coded.bitrate", kyn::test::bench::bitrateAt(size)},
            {"coding.sync-frame-interval", 30}};
    if (!engine.start(proprietary_getVCodec(c.component), values)) {
        state.SkipWithError("engine did not initialise");
        return;
    }
    kyn::test::bench::runPaired(state, pictures, core, engine);
}

[[maybe_unused]] const bool kRegistered =
        kyn::test::bench::registerCases("BM_ProprietaryEngine", kCodecs, BM_ProprietaryEngine);

}  // namespace
