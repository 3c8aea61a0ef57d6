// Engine overhead per picture: each picture is coded by the encoding core alone and then through
// the proprietary engine on the stand-in driver library (which codes with that same core), one
// picture in flight at a time. The benchmark's time is the engine's; the counters compare it with
// the core's.
#include <chrono>
#include <condition_variable>
#include <mutex>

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

constexpr int kWarmUpPictures = 3;
constexpr int kDistinctPictures = 8;
constexpr int kOutputBuffers = 32;
constexpr auto kPictureTimeout = std::chrono::seconds(20);

struct CodecCase {
    const char* name;
    const char* component;
    Codec codec;
};

const CodecCase kCodecs[] = {
        {"H264", "c2.kyn.avc.encoder.proprietary", Codec::kH264},
        {"HEVC", "c2.kyn.hevc.encoder.proprietary", Codec::kHevc},
};

uint32_t bitrateAt(const PictureSize& size) { return size.width * size.height * 6; }

// What the stand-in library opens its core with for the values the benchmark gives the engine
// (planar pictures, the library's default rate control, headers apart from the pictures).
kyn::enccore::Settings coreSettings(const CodecCase& c, const PictureSize& size) {
    kyn::enccore::Settings s;
    s.codec = c.codec;
    s.width = size.width;
    s.height = size.height;
    s.layout = kyn::enccore::PixelLayout::kI420;
    s.bitrate = bitrateAt(size);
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
    kyn::test::bench::PictureSet pictures(size, kDistinctPictures);
    kyn::test::bench::OutputMemory outputs(std::max<size_t>(pictures.bytes(), 1 << 20), kOutputBuffers);
    kyn::test::bench::CoreAlone core(coreSettings(c, size));
    if (!core.ok()) {
        state.SkipWithError(core.error().c_str());
        return;
    }

    std::mutex lock;
    std::condition_variable changed;
    int64_t pictureOutputs = 0;
    double lastOutputUs = 0;
    auto callback = std::make_shared<vcodec::Callback>();
    callback->inputBufferReturned = [](std::shared_ptr<vcodec::Buffer>) {};
    callback->outputBufferReady = [&](std::shared_ptr<vcodec::Buffer> b) {
        const double now = kyn::test::bench::nowUs();
        std::lock_guard<std::mutex> guard(lock);
        if (!(b->flags & vcodec::BUFFER_STATE_CODEC_CONFIG)) {
            ++pictureOutputs;
            lastOutputUs = now;
        }
        changed.notify_all();
    };
    callback->getAvailableOutputBuffer = [&](std::function<void()>, uint32_t, int& err) {
        err = 0;
        return outputs.next();
    };
    auto engine = proprietary_getVCodec(c.component);
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> capabilities;
    if (!engine || engine->Initialize(nullptr, config, capabilities) != 0) {
        state.SkipWithError("engine did not initialise");
        return;
    }
    engine->SetCallback(callback);
    const std::pair<const char*, uint32_t> values[] = {
            {"raw.pixel-format", 3}, {"raw.size.width", size.width}, {"raw.size.height", size.height},
            {"raw.crop.width", size.width}, {"raw.crop.height", size.height}, {"coded.frame-rate", 30},
            {"coded.bitrate", bitrateAt(size)}, {"coding.sync-frame-interval", 30}};
    for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    engine->Start();

    auto engineEncode = [&](int64_t i) -> double {
        auto input = pictures.buffer(i);
        input->timestamp = static_cast<uint64_t>(i) * 33333;
        const double start = kyn::test::bench::nowUs();
        engine->EnqueInputBuffer(input);
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, kPictureTimeout, [&] { return pictureOutputs > i; })) return -1;
        return lastOutputUs - start;
    };
    int64_t index = 0;
    for (; index < kWarmUpPictures; ++index) {
        if (core.encode(pictures.data(index), pictures.bytes(), index * 33333) < 0 || engineEncode(index) < 0) {
            state.SkipWithError("warm-up picture failed");
            engine->Destroy();
            return;
        }
    }
    kyn::test::bench::SideBySide figures;
    for (auto _ : state) {
        state.PauseTiming();
        const double coreUs = core.encode(pictures.data(index), pictures.bytes(), index * 33333);
        state.ResumeTiming();
        const double engineUs = engineEncode(index);
        if (coreUs < 0 || engineUs < 0) {
            state.SkipWithError(coreUs < 0 ? "the core failed" : "no output from the engine in time");
            break;
        }
        figures.add(coreUs, engineUs);
        ++index;
    }
    figures.report(state);
    engine->Destroy();
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const CodecCase& c : kCodecs) {
        for (const PictureSize& size : kyn::test::bench::engineSizes()) {
            const std::string name =
                    std::string("BM_ProprietaryEngine/") + c.name + "/" + kyn::test::bench::sizeName(size);
            benchmark::RegisterBenchmark(name.c_str(), BM_ProprietaryEngine, c, size)
                    ->Iterations(kyn::test::bench::picturesAt(size))
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
