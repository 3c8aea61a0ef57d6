// Engine overhead per picture: each picture is coded by the encoding core alone and then through
// the V4L2 engine on the stand-in node (which codes with that same core), one picture in flight
// at a time. The benchmark's time is the engine's; the counters compare it with the core's.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>
#include <enccore/Encoder.h>
#include <kynvcodec/StandInDriver.h>
#include <testsupport/EngineBench.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/VCodecV4L2Enc.h>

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
    uint32_t mediaType;
    uint32_t profile;  // V4L2 menu value
    uint32_t level;
    kyn::enccore::Profile coreProfile;
    uint32_t coreLevel;
};

const CodecCase kCodecs[] = {
        {"H264", "c2.kyn.avc.encoder.v4l2", Codec::kH264, V4L2_PIX_FMT_H264, V4L2_MPEG_VIDEO_H264_PROFILE_HIGH,
         V4L2_MPEG_VIDEO_H264_LEVEL_4_1, kyn::enccore::Profile::kHigh, 41},
        {"HEVC", "c2.kyn.hevc.encoder.v4l2", Codec::kHevc, V4L2_PIX_FMT_H265, V4L2_MPEG_VIDEO_HEVC_PROFILE_MAIN,
         V4L2_MPEG_VIDEO_HEVC_LEVEL_4_1, kyn::enccore::Profile::kMain, 41},
};

uint32_t bitrateAt(const PictureSize& size) { return size.width * size.height * 6; }

// What the stand-in node derives from the controls the benchmark gives the engine.
kyn::enccore::Settings coreSettings(const CodecCase& c, const PictureSize& size) {
    kyn::enccore::Settings s;
    s.codec = c.codec;
    s.width = size.width;
    s.height = size.height;
    s.layout = kyn::enccore::PixelLayout::kNV12;
    s.rateControl = kyn::enccore::RateControl::kConstant;
    s.bitrate = bitrateAt(size);
    s.keyFramePeriod = 30;
    s.profile = c.coreProfile;
    s.level = c.coreLevel;
    s.minQp = 10;
    s.maxQp = 51;
    s.prependHeaders = true;
    return s;
}

// The engine with its client: outputs are stamped when the engine hands them over.
struct EngineClient {
    std::mutex lock;
    std::condition_variable changed;
    int64_t pictureOutputs = 0;
    double lastOutputUs = 0;
    std::shared_ptr<vcodec::VCodecImpl> engine;

    bool waitForOutputs(int64_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kPictureTimeout, [&] { return pictureOutputs >= count; });
    }
};

void BM_V4l2Engine(benchmark::State& state, CodecCase c, PictureSize size) {
    kyn::vcodec_driver::Driver::get().reset();
    kyn::test::bench::PictureSet pictures(size, kDistinctPictures);
    kyn::test::bench::OutputMemory outputs(std::max<size_t>(pictures.bytes(), 1 << 20), kOutputBuffers);
    kyn::test::bench::CoreAlone core(coreSettings(c, size));
    if (!core.ok()) {
        state.SkipWithError(core.error().c_str());
        return;
    }
    EngineClient client;
    auto callback = std::make_shared<vcodec::Callback>();
    callback->inputBufferReturned = [](std::shared_ptr<vcodec::Buffer>) {};
    callback->outputBufferReady = [&](std::shared_ptr<vcodec::Buffer> b) {
        const double now = kyn::test::bench::nowUs();
        std::lock_guard<std::mutex> guard(client.lock);
        if (!(b->flags & vcodec::BUFFER_STATE_CODEC_CONFIG)) {
            ++client.pictureOutputs;
            client.lastOutputUs = now;
        }
        client.changed.notify_all();
    };
    callback->getAvailableOutputBuffer = [&](std::function<void()>, uint32_t, int& err) {
        err = 0;
        return outputs.next();
    };
    client.engine = v4l2_getVCodec(c.component);
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> caps;
    if (!client.engine || client.engine->Initialize(nullptr, config, caps) != 0) {
        state.SkipWithError("engine did not initialise");
        return;
    }
    client.engine->SetCallback(callback);
    const std::pair<const char*, uint32_t> values[] = {
            {"raw.pixel-format", V4L2_PIX_FMT_NV12}, {"raw.size.width", size.width},
            {"raw.size.height", size.height}, {"coded.frame-rate", 30},
            {"coding.sync-frame-interval", 30}, {"coded.bitrate", bitrateAt(size)},
            {"algo.bitrate-mode", V4L2_MPEG_VIDEO_BITRATE_MODE_CBR}, {"kyn.venc.max.qp", 51},
            {"kyn.venc.min.qp", 10}, {"output.media-type", c.mediaType},
            {"output.buffers.prepend-header", 1}, {"coded.pl.profile", c.profile},
            {"coded.pl.level", c.level}};
    for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    client.engine->Start();

    int64_t index = 0;
    auto engineEncode = [&](int64_t i) -> double {
        auto input = pictures.buffer(i);
        input->timestamp = static_cast<uint64_t>(i) * 33333;
        const double start = kyn::test::bench::nowUs();
        client.engine->EnqueInputBuffer(input);
        if (!client.waitForOutputs(i + 1)) return -1;
        std::lock_guard<std::mutex> guard(client.lock);
        return client.lastOutputUs - start;
    };
    for (; index < kWarmUpPictures; ++index) {
        if (core.encode(pictures.data(index), pictures.bytes(), index * 33333) < 0 || engineEncode(index) < 0) {
            state.SkipWithError("warm-up picture failed");
            client.engine->Destroy();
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
    client.engine->Destroy();
    kyn::vcodec_driver::Driver::get().reset();
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const CodecCase& c : kCodecs) {
        for (const PictureSize& size : kyn::test::bench::engineSizes()) {
            const std::string name = std::string("BM_V4l2Engine/") + c.name + "/" + kyn::test::bench::sizeName(size);
            benchmark::RegisterBenchmark(name.c_str(), BM_V4l2Engine, c, size)
                    ->Iterations(kyn::test::bench::picturesAt(size))
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
