/*
 * Times a bare encoder core and a full engine on the same synthetic pictures and reports how the
 * two compare. PictureSet paints its pictures into memfds and keeps them mapped, so the core reads
 * them by pointer while the engine gets the same bytes through a descriptor. runPaired sends each
 * index through both coders on one thread, first in a warm-up that must succeed and give similar
 * byte totals, then in the timed loop. EngineCoder turns the engine's callbacks into a blocking
 * call with a counter, a lock and a condition variable. Indices must start at 0 and rise by one,
 * because that counter is compared with the index.
 */
#include <testsupport/EngineBench.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kyn::test::bench {
namespace {

int makeMemfd(const char* name, size_t bytes) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    // A new memfd has size zero, and touching a mapping past its end raises SIGBUS, so it is grown
    // before use. A benchmark cannot go on without its memory, hence the abort.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) abort();
    return fd;
}

// A small hash of the position: texture that costs the coder what camera noise would.
uint8_t grain(uint32_t x, uint32_t y) {
    uint32_t v = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    // Keeps the low five bits, so the noise is 0 to 31 on top of the gradients.
    return static_cast<uint8_t>(v & 31);
}

constexpr int kOutputBuffers = 32;
constexpr int64_t kPictureIntervalUs = 33333;
constexpr auto kPictureTimeout = std::chrono::seconds(20);
// How far apart the two sides' warm-up pictures may code, in total, as a share of the core's.
constexpr double kWarmUpSizeTolerance = 0.2;

// Takes the values by copy, because sorting must not disturb the order of the caller's samples.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    size_t rank = static_cast<size_t>(p / 100.0 * double(values.size()) + 0.999999);
    // Adding 0.999999 before the cast rounds up: for 60 values, p99 gives 59.4, then rank 60, and
    // p50 gives exactly rank 30. The clamp keeps p = 0 from producing rank 0 and an index below
    // the start.
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

}  // namespace

const std::vector<PictureSize>& engineSizes() {
    static const std::vector<PictureSize> sizes{{176, 144}, {640, 360}, {1280, 720}, {1920, 1080}};
    return sizes;
}

// The limits are inclusive, so each size in engineSizes lands in its own step: 640x360 gets 150
// pictures and 1920x1080 gets 30. Larger pictures take longer, so fewer of them are run.
int picturesAt(const PictureSize& size) {
    const uint32_t pixels = size.width * size.height;
    if (pixels <= 176 * 144) return 300;
    if (pixels <= 640 * 360) return 150;
    if (pixels <= 1280 * 720) return 60;
    return 30;
}

std::string sizeName(const PictureSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void registerAtEverySize(const std::string& prefix,
                         const std::function<void(benchmark::State&, const PictureSize&)>& run) {
    for (const PictureSize& size : engineSizes()) {
        // A fixed iteration count keeps the library from growing the run by trial. Real time is
        // used because an engine may code on other threads, whose work the calling thread's CPU
        // time would miss.
        benchmark::RegisterBenchmark((prefix + "/" + sizeName(size)).c_str(), run, size)
                ->Iterations(picturesAt(size))
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
}

// One full-size luma plane plus half as much chroma: 176x144 takes 38016 bytes.
PictureSet::PictureSet(const PictureSize& size, int count)
    : mBytes(size_t(size.width) * size.height * 3 / 2) {
    const uint32_t w = size.width, h = size.height;
    for (int i = 0; i < count; ++i) {
        const int fd = makeMemfd("bench-picture", mBytes);
        void* map = mmap(nullptr, mBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) abort();
        auto* p = static_cast<uint8_t*>(map);
        // Gradients and grain panning by a few pixels per picture.
        const uint32_t shift = 3 * static_cast<uint32_t>(i);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t u = x + shift;
                p[y * w + x] = static_cast<uint8_t>(
                        ((u * 255 / (w + 64)) + (y * 96 / h) + grain(u, y)) & 0xFF);
            }
        }
        uint8_t* chroma = p + size_t(w) * h;
        const size_t chromaBytes = mBytes - size_t(w) * h;
        for (size_t k = 0; k < chromaBytes; ++k) {
            // Bytes k and k + 1 of an even pair share one ramp step, and the ramp restarts after w
            // / 2 pairs, which is one row. The ramp adds 0 to 31 and the grain 0 to 7, so values
            // stay within 112 to 150.
            chroma[k] = static_cast<uint8_t>(112 + ((k / 2 + shift) % (w / 2)) * 32 / (w / 2) +
                                             (grain(uint32_t(k), 7) >> 2));
        }
        mFds.push_back(fd);
        mMaps.push_back(p);
    }
}

PictureSet::~PictureSet() {
    for (uint8_t* map : mMaps) munmap(map, mBytes);
    for (int fd : mFds) close(fd);
}

// Each call builds a new Buffer over the same picture memory, so the timestamp that
// EngineCoder::encode writes belongs to one use only.
std::shared_ptr<vcodec::Buffer> PictureSet::buffer(int64_t index) const {
    auto buffer = std::make_shared<vcodec::Buffer>();
    vcodec::Plane plane;
    plane.memory = std::make_shared<vcodec::Dma>(fd(index), static_cast<int64_t>(mBytes));
    plane.length = static_cast<uint32_t>(mBytes);
    buffer->planes.push_back(plane);
    return buffer;
}

OutputMemory::OutputMemory(size_t bytes, int count) : mBytes(bytes) {
    for (int i = 0; i < count; ++i) mFds.push_back(makeMemfd("bench-bitstream", bytes));
}

OutputMemory::~OutputMemory() {
    for (int fd : mFds) close(fd);
}

// Hands the memories out in rotation without tracking who still uses them: with 32 of them, the
// 33rd call gives the first one again. The plane's length stays unset because the coder fills it
// in.
std::shared_ptr<vcodec::Buffer> OutputMemory::next() {
    auto buffer = std::make_shared<vcodec::Buffer>();
    vcodec::Plane plane;
    plane.memory = std::make_shared<vcodec::Dma>(mFds[mNext++ % mFds.size()],
                                                 static_cast<int64_t>(mBytes));
    buffer->planes.push_back(plane);
    return buffer;
}

// Scales with the picture area, so every size gets the same bits per pixel: 1280x720 gives
// 5529600.
uint32_t bitrateAt(const PictureSize& size) { return size.width * size.height * 6; }

// The output buffer is at least 1 MiB, even where the picture itself is smaller.
CoreAlone::CoreAlone(const enccore::Settings& settings)
    : mEncoder(enccore::Encoder::create(settings, &mError)),
      mOut(std::max<size_t>(enccore::pictureBytes(settings), 1 << 20)) {}

// The time is written only after every unit has been taken, so it covers coding and draining. A
// failure returns the Coded as it was constructed, and runPaired recognises failure by a negative
// time.
Coded CoreAlone::encode(const uint8_t* data, size_t bytes, int64_t timestampUs) {
    Coded coded;
    const double start = nowUs();
    enccore::Picture picture;
    picture.planes[0] = {data, bytes};
    picture.timestampUs = timestampUs;
    if (mEncoder->encode(picture) != enccore::Status::kOk) return coded;
    enccore::Unit unit;
    while (mEncoder->hasUnit()) {
        if (mEncoder->takeUnit({mOut.data(), mOut.size()}, &unit) != enccore::Status::kOk)
            return coded;
        // Only picture units count, which matches EngineCoder, where codec config buffers are
        // skipped. Otherwise the warm-up would compare unlike totals.
        if (unit.kind == enccore::UnitKind::kPicture) coded.bytes = unit.size;
    }
    coded.us = nowUs() - start;
    return coded;
}

double nowUs() {
    // The steady clock never steps back, and its readings can be compared across threads, as
    // EngineCoder does.
    return std::chrono::duration<double, std::micro>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

EngineCoder::EngineCoder(const PictureSet& pictures, size_t outputBytes)
    : mPictures(pictures), mOutputs(outputBytes, kOutputBuffers) {}

EngineCoder::~EngineCoder() {
    // The callbacks set in start capture this, so the engine is taken down while the lock and
    // output memory still exist. mEngine is null if start failed.
    if (mEngine) mEngine->Destroy();
}

bool EngineCoder::start(std::shared_ptr<vcodec::VCodecImpl> engine, const Values& values) {
    auto callback = std::make_shared<vcodec::Callback>();
    callback->inputBufferReturned = [](std::shared_ptr<vcodec::Buffer>) {};
    callback->outputBufferReady = [this](std::shared_ptr<vcodec::Buffer> b) {
        // Read before taking the lock, so time spent waiting for it is not charged to the engine.
        const double now = nowUs();
        // Counting a config buffer would push the counter ahead of the index, and encode would
        // return before its picture was done.
        if (b->flags & vcodec::BUFFER_STATE_CODEC_CONFIG) return;
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mPictureOutputs;
            mLastOutputUs = now;
            mLastBytes = b->planes.empty() ? 0 : b->planes[0].length;
        }
        // Woken after the lock is released, the benchmark's thread does not run straight into it.
        mChanged.notify_one();
    };
    // The notification function can be ignored because next always has a buffer to give.
    callback->getAvailableOutputBuffer = [this](std::function<void()>, uint32_t, int& err) {
        err = 0;
        return mOutputs.next();
    };
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> capabilities;
    if (!engine || engine->Initialize(nullptr, config, capabilities) != 0 || !config) return false;
    // Kept only after Initialize succeeded, so the destructor does not destroy an engine that
    // never came up.
    mEngine = std::move(engine);
    mEngine->SetCallback(callback);
    // The settings go in before Start, so they are in place when the engine begins.
    for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    mEngine->Start();
    return true;
}

// Sends one picture and blocks until its output arrives, so only one is in flight and the last
// recorded time and size belong to it.
Coded EngineCoder::encode(int64_t index) {
    Coded coded;
    auto input = mPictures.buffer(index);
    input->timestamp = static_cast<uint64_t>(index) * kPictureIntervalUs;
    const double start = nowUs();
    mEngine->EnqueInputBuffer(input);
    std::unique_lock<std::mutex> guard(mLock);
    // Picture 0 needs a count of 1 and picture 5 a count of 6. Testing the count also covers an
    // output that arrives before the wait begins and a spurious wake-up.
    if (!mChanged.wait_for(guard, kPictureTimeout, [&] { return mPictureOutputs > index; }))
        return coded;
    // The end time comes from the callback, so the delay in waking this thread is left out.
    coded.us = mLastOutputUs - start;
    coded.bytes = mLastBytes;
    return coded;
}

void SideBySide::add(double coreUs, double engineUs) {
    mCoreUs.push_back(coreUs);
    mEngineUs.push_back(engineUs);
}

// A ratio below 1 means the engine was slower: 900 us against 1000 us gives 0.9. The percentiles
// are taken over the per-picture differences, not as a difference of two percentiles.
void SideBySide::report(benchmark::State& state) const {
    double core = 0, engine = 0;
    std::vector<double> added;
    for (size_t i = 0; i < mCoreUs.size(); ++i) {
        core += mCoreUs[i];
        engine += mEngineUs[i];
        added.push_back(mEngineUs[i] - mCoreUs[i]);
    }
    state.counters["ratio"] = engine > 0 ? core / engine : 0;
    state.counters["added_p50_us"] = percentile(added, 50);
    state.counters["added_p99_us"] = percentile(added, 99);
}

void runPaired(benchmark::State& state, const Coder& core, const Coder& subject,
               int warmUpPictures) {
    Coded coreCoded, subjectCoded;
    // Picture |index| through both sides, in the order |index| picks; the reason when one failed.
    auto both = [&](int64_t index, bool timed) -> std::string {
        // Even indices run the core first and odd ones the subject, so neither side always gains
        // or loses by going second.
        const bool coreFirst = index % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            // For index 3 coreFirst is false, so turn 0 runs the subject and turn 1 the core.
            if ((turn == 0) == coreFirst) {
                // The core's share is kept out of the benchmark's own time. The timer may only be
                // paused inside the measuring loop, so the warm-up passes timed as false.
                if (timed) state.PauseTiming();
                coreCoded = core(index);
                if (timed) state.ResumeTiming();
            } else {
                subjectCoded = subject(index);
            }
        }
        if (coreCoded.us < 0) return "the core failed";
        if (subjectCoded.us < 0) return "no coded picture in time";
        return {};
    };
    // Both sides code the same stream from the same settings, but not always to the same bytes:
    // the HEVC library's row-level rate control follows its threads' timing, even in the first
    // picture (up to a tenth there, on a loaded machine). A bitrate a third off, or another
    // picture size, moves the warm-up's total further.
    int64_t index = 0;
    size_t coreBytes = 0, subjectBytes = 0;
    for (; index < warmUpPictures; ++index) {
        const std::string error = both(index, false);
        if (!error.empty()) {
            state.SkipWithError(("warm-up: " + error).c_str());
            return;
        }
        coreBytes += coreCoded.bytes;
        subjectBytes += subjectCoded.bytes;
    }
    const double apart = std::abs(double(subjectBytes) - double(coreBytes));
    // With a core total of 100000 bytes, a gap of up to 20000 passes. With no warm-up pictures
    // both totals are 0 and the check passes.
    if (apart > kWarmUpSizeTolerance * double(coreBytes)) {
        state.SkipWithError(("warm-up: " + std::to_string(warmUpPictures) + " pictures coded to " +
                             std::to_string(subjectBytes) + " bytes against the core's " +
                             std::to_string(coreBytes) +
                             ": the two sides are not coding with the same settings")
                                    .c_str());
        return;
    }
    SideBySide figures;
    for (auto _ : state) {
        // The index carries on from the warm-up, so timestamps keep rising and the engine's output
        // count stays in step.
        const std::string error = both(index++, true);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        figures.add(coreCoded.us, subjectCoded.us);
    }
    figures.report(state);
}

void runPaired(benchmark::State& state, const PictureSet& pictures, CoreAlone& core,
               EngineCoder& engine) {
    runPaired(
            state,
            [&](int64_t i) {
                // Uses the same interval as EngineCoder::encode, so both sides see equal
                // timestamps: picture 30 is at 999990 us.
                return core.encode(pictures.data(i), pictures.bytes(), i * kPictureIntervalUs);
            },
            [&](int64_t i) { return engine.encode(i); });
}

}  // namespace kyn::test::bench
