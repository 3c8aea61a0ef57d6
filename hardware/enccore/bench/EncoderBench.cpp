// Pictures per second of the encoding core at 640x360, per codec: the stand-in drivers' own cost.
// And the engine benchmarks' method measured against itself: the core against a second core on
// the same pictures, paired as an engine is, where the ratio should be 1 and the added time 0.
#include <enccore/Encoder.h>

#include <benchmark/benchmark.h>

#include <StreamCheck.h>
#include <testsupport/EngineBench.h>

namespace kyn::enccore {
namespace {

// Each timed iteration codes one picture and takes whatever units wait, so the queue never fills
// up and encode does not report kBusy.
void BM_Encode(benchmark::State& state, Codec codec) {
    Settings s;
    s.codec = codec;
    s.width = 640;
    s.height = 360;
    s.bitrate = 2000000;
    s.keyFramePeriod = 30;
    std::string error;
    auto encoder = Encoder::create(s, &error);
    if (!encoder) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A few distinct pictures, made before timing, cycled through.
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t i = 0; i < 8; ++i) {
        pictures.push_back(
                test::pack(test::makePicture(s.width, s.height, i), s.layout, s.width, s.height));
    }
    // The buffer must exceed the largest unit: takeUnit's status is not checked, and a unit that
    // did not fit would stay waiting and keep the inner loop running. 4 MiB compares with 345600
    // bytes for a raw 640x360 picture.
    std::vector<uint8_t> out(4 << 20);
    Unit unit;
    int64_t index = 0;
    for (auto _ : state) {
        const auto& bytes = pictures[size_t(index) % pictures.size()];
        Picture picture;
        // planeCount keeps its default of 1, so the chroma is read from the same buffer, right
        // after the luma rows.
        picture.planes[0] = {bytes.data(), bytes.size()};
        // Steps of 33333 microseconds match the default 30 pictures per second; index 3 gives
        // 99999.
        picture.timestampUs = index * 33333;
        if (encoder->encode(picture) != Status::kOk) {
            state.SkipWithError("encode failed");
            break;
        }
        while (encoder->hasUnit()) encoder->takeUnit({out.data(), out.size()}, &unit);
        ++index;
    }
    // index counts only pictures that were coded, also when the loop ended early on an error.
    state.counters["pictures/s"] = benchmark::Counter(double(index), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Encode, H264, Codec::kH264)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, Hevc, Codec::kHevc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, Mpeg4, Codec::kMpeg4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, H263, Codec::kH263)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace bench = kyn::test::bench;

Settings pairedSettings(Codec codec, const bench::PictureSize& size) {
    Settings s;
    s.codec = codec;
    s.width = size.width;
    s.height = size.height;
    s.layout = PixelLayout::kNV12;
    s.rateControl = RateControl::kConstant;
    s.bitrate = bench::bitrateAt(size);
    s.keyFramePeriod = 30;
    return s;
}

void BM_CoreAgainstItself(benchmark::State& state, Codec codec, bench::PictureSize size) {
    bench::PictureSet pictures(size);
    // Both cores get equal settings but own separate encoders, so neither run changes the other's
    // rate control or key frame count.
    bench::CoreAlone core(pairedSettings(codec, size)), other(pairedSettings(codec, size));
    if (!core.ok() || !other.ok()) {
        state.SkipWithError(core.ok() ? other.error().c_str() : core.error().c_str());
        return;
    }
    // The two callbacks derive picture and timestamp from the index alone, so equal indices give
    // both cores identical input.
    bench::runPaired(
            state,
            [&](int64_t i) { return core.encode(pictures.data(i), pictures.bytes(), i * 33333); },
            [&](int64_t i) { return other.encode(pictures.data(i), pictures.bytes(), i * 33333); });
}

struct CodecCase {
    const char* name;
    Codec codec;
};
const CodecCase kCodecs[] = {{"H264", Codec::kH264}, {"HEVC", Codec::kHevc}};

// The variable is never read; it exists so that its initialiser registers the cases during static
// initialisation.
[[maybe_unused]] const bool kRegistered = bench::registerCases(
        "BM_CoreAgainstItself", kCodecs,
        [](benchmark::State& state, const CodecCase& c, const bench::PictureSize& size) {
            BM_CoreAgainstItself(state, c.codec, size);
        });

}  // namespace
}  // namespace kyn::enccore
