// Cost per picture of the engine on the stand-in library against the encoding core alone, at
// 640x360 H.264: the difference is the engine's own overhead (tasks, records, imports, callbacks).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include <enccore/Encoder.h>
#include <vcodec/VCodecStore.h>
#include <vcodec/proprietary/VCodecProprietaryEnc.h>

#include "../tests/DriverLibraryFixture.h"
#include "../tests/StreamDecoder.h"

namespace vcodec::proprietary {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 360;

// Baseline: the timed loop encodes one picture and takes out each unit it produced, with no
// engine, tasks or callbacks around it.
void BM_EncodingCoreAlone(benchmark::State& state) {
    kyn::enccore::Settings s;
    s.width = kWidth;
    s.height = kHeight;
    s.bitrate = 2000000;
    s.keyFramePeriod = 30;
    std::string error;
    auto encoder = kyn::enccore::Encoder::create(s, &error);
    if (!encoder) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::vector<uint8_t>> pictures;
    // Pictures are generated before the loop so their cost is not measured. Eight are cycled, so
    // picture 8 reuses the bytes of picture 0.
    for (uint32_t i = 0; i < 8; ++i) pictures.push_back(test::makePicture(kWidth, kHeight, i));
    std::vector<uint8_t> out(4 << 20);
    int64_t index = 0;
    for (auto _ : state) {
        const auto& bytes = pictures[size_t(index) % pictures.size()];
        kyn::enccore::Picture picture;
        picture.planes[0] = {bytes.data(), bytes.size()};
        // Timestamps step by 33333 microseconds, about 30 pictures a second: 0, 33333, 66666. The
        // increment happens here, after index has chosen the bytes.
        picture.timestampUs = index++ * 33333;
        encoder->encode(picture);
        kyn::enccore::Unit unit;
        while (encoder->hasUnit()) encoder->takeUnit({out.data(), out.size()}, &unit);
    }
    state.SetItemsProcessed(state.iterations());
}

// Times one picture from being queued to its output arriving. The callbacks capture locals by
// reference, so the engine must be destroyed before these go out of scope.
void BM_EngineOnStandInLibrary(benchmark::State& state) {
    test::DriverLibraryFixture fixture;
    std::mutex lock;
    std::condition_variable changed;
    size_t outputs = 0;
    std::vector<std::unique_ptr<test::MemfdBuffer>> outputMemory;
    for (int i = 0; i < 4; ++i) outputMemory.push_back(std::make_unique<test::MemfdBuffer>(1 << 20));
    size_t nextOutput = 0;

    auto callback = std::make_shared<Callback>();
    callback->inputBufferReturned = [](std::shared_ptr<Buffer>) {};
    callback->outputBufferReady = [&](std::shared_ptr<Buffer>) {
        std::lock_guard<std::mutex> guard(lock);
        ++outputs;
        changed.notify_all();
    };
    // Never answers empty, so the notification is ignored. The four buffers are lent in rotation:
    // the fifth request gets the first one again.
    callback->getAvailableOutputBuffer = [&](std::function<void()>, uint32_t, int& err) {
        err = 0;
        return outputMemory[nextOutput++ % outputMemory.size()]->buffer;
    };
    auto engine = proprietary_getVCodec("c2.kyn.avc.encoder.proprietary");
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    // Initialising without a callback is synchronous, so config is filled and can be written to
    // below.
    if (!engine || engine->Initialize(nullptr, config, capabilities) != 0) {
        state.SkipWithError("engine did not initialise");
        return;
    }
    engine->SetCallback(callback);
    const std::pair<const char*, uint32_t> values[] = {
            {"raw.pixel-format", 3}, {"raw.size.width", kWidth}, {"raw.size.height", kHeight},
            {"raw.crop.width", kWidth}, {"raw.crop.height", kHeight}, {"coded.frame-rate", 30},
            {"coded.bitrate", 2000000}, {"coding.sync-frame-interval", 30}};
    for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    engine->Start();

    std::vector<std::unique_ptr<test::MemfdBuffer>> pictures;
    for (uint32_t i = 0; i < 8; ++i) {
        // One 4:2:0 picture takes 640 * 360 * 3 / 2 = 345600 bytes.
        pictures.push_back(std::make_unique<test::MemfdBuffer>(size_t(kWidth) * kHeight * 3 / 2));
        pictures.back()->write(test::makePicture(kWidth, kHeight, i));
    }
    size_t index = 0;
    for (auto _ : state) {
        size_t expected;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The target is fixed before the input is queued; taken later, it could already
            // include this picture's output and the wait would never end. The first picture waits
            // for 0 + 2 = 2 outputs, the second for 2 + 1 = 3.
            expected = outputs + (index == 0 ? 2 : 1);  // the header comes with the first picture
        }
        auto& input = pictures[index % pictures.size()]->buffer;
        input->timestamp = index++ * 33333;
        engine->EnqueInputBuffer(input);
        std::unique_lock<std::mutex> guard(lock);
        // The predicate also covers an output that arrived before the wait began. Waiting here
        // keeps one picture in flight.
        changed.wait(guard, [&] { return outputs >= expected; });
    }
    state.SetItemsProcessed(state.iterations());
    engine->Destroy();
}

// Real time is reported because the engine loop spends time blocked on the condition variable,
// which the CPU time of this thread would leave out.
BENCHMARK(BM_EncodingCoreAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineOnStandInLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vcodec::proprietary
