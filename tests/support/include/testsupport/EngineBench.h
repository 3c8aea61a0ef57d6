// What the engine benchmarks share: textured pictures in memfds, output memory that is reused,
// the encoding core alone on the same pictures, an engine driven one picture at a time, and the
// paired run that measures a coder against the core alone.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <enccore/Encoder.h>
#include <vcodec/Buffer.h>
#include <vcodec/VCodecImpl.h>

namespace kyn::test::bench {

struct PictureSize {
    uint32_t width;
    uint32_t height;
};

// The sizes every engine is measured at.
const std::vector<PictureSize>& engineSizes();
// Pictures measured per benchmark at a size: enough for a 99th percentile at the small sizes,
// few enough that the largest HEVC case ends within minutes on a loaded machine.
int picturesAt(const PictureSize& size);
// "640x360".
std::string sizeName(const PictureSize& size);
// Registers "|prefix|/WxH" at every size of engineSizes(), each measuring picturesAt() pictures
// in real time; |run| measures at the size it is given.
void registerAtEverySize(const std::string& prefix,
                         const std::function<void(benchmark::State&, const PictureSize&)>& run);
// Registers "|prefix|/<name>/WxH" for every case of |cases| (each with a `name`) at every size;
// |run| is called with the case and the size. True, for a registration at load time.
template <typename Case, size_t N, typename Run>
bool registerCases(const std::string& prefix, const Case (&cases)[N], Run run) {
    for (const Case& c : cases) {
        registerAtEverySize(prefix + "/" + c.name,
                            [c, run](benchmark::State& state, const PictureSize& size) {
                                run(state, c, size);
                            });
    }
    return true;
}
// The bitrate both sides code at, in bits per second.
uint32_t bitrateAt(const PictureSize& size);

// Distinct 4:2:0 pictures (one buffer each: luma, then the chroma of either layout) with a
// texture that moves from one to the next, each in a memfd of its own and mapped.
class PictureSet {
public:
    explicit PictureSet(const PictureSize& size, int count = 8);
    ~PictureSet();
    PictureSet(const PictureSet&) = delete;
    PictureSet& operator=(const PictureSet&) = delete;

    size_t bytes() const { return mBytes; }
    // Picture |index| modulo the count.
    int fd(int64_t index) const { return mFds[static_cast<size_t>(index) % mFds.size()]; }
    const uint8_t* data(int64_t index) const {
        return mMaps[static_cast<size_t>(index) % mMaps.size()];
    }
    // A Buffer of the engines with one dma-buf plane holding picture |index|.
    std::shared_ptr<vcodec::Buffer> buffer(int64_t index) const;

private:
    size_t mBytes;
    std::vector<int> mFds;
    std::vector<uint8_t*> mMaps;
};

// Output memory handed out in turn: a fresh Buffer each time, over one of a fixed set of memfds,
// as a client that recycles its output blocks does.
class OutputMemory {
public:
    OutputMemory(size_t bytes, int count);
    ~OutputMemory();
    OutputMemory(const OutputMemory&) = delete;
    OutputMemory& operator=(const OutputMemory&) = delete;

    std::shared_ptr<vcodec::Buffer> next();

private:
    size_t mBytes;
    std::vector<int> mFds;
    size_t mNext = 0;
};

// One picture through one coder: the wall time from handing the picture over to having its coded
// picture, and the size of that coded picture (stream headers given apart are not counted).
struct Coded {
    double us = -1;  // negative: the coder failed or timed out
    size_t bytes = 0;
};

// Microseconds on the steady clock.
double nowUs();

// The encoding core alone, opened with the settings an engine's stand-in derives from what the
// engine tells it, coding into memory it reuses.
class CoreAlone {
public:
    explicit CoreAlone(const enccore::Settings& settings);
    bool ok() const { return mEncoder != nullptr; }
    const std::string& error() const { return mError; }
    // Codes one picture and takes its units.
    Coded encode(const uint8_t* data, size_t bytes, int64_t timestampUs);

private:
    std::unique_ptr<enccore::Encoder> mEncoder;
    std::string mError;
    std::vector<uint8_t> mOut;
};

// An engine with the client a benchmark needs: pictures go in one at a time, output memory comes
// from an OutputMemory, and each coded picture is stamped when the engine hands it over.
class EngineCoder {
public:
    using Values = std::vector<std::pair<const char*, uint32_t>>;

    EngineCoder(const PictureSet& pictures, size_t outputBytes);
    // Destroys the engine when it was started.
    ~EngineCoder();
    EngineCoder(const EngineCoder&) = delete;
    EngineCoder& operator=(const EngineCoder&) = delete;

    // Initialises |engine|, gives it |values| and starts it; false when it did not initialise.
    bool start(std::shared_ptr<vcodec::VCodecImpl> engine, const Values& values);
    // Codes picture |index| and waits for its coded picture.
    Coded encode(int64_t index);

private:
    const PictureSet& mPictures;
    OutputMemory mOutputs;
    std::shared_ptr<vcodec::VCodecImpl> mEngine;
    std::mutex mLock;
    std::condition_variable mChanged;
    int64_t mPictureOutputs = 0;
    double mLastOutputUs = 0;
    size_t mLastBytes = 0;
};

// Per-picture wall times of the core alone and of a coder on the same pictures, one picture in
// flight at a time.
class SideBySide {
public:
    void add(double coreUs, double engineUs);
    // Sets the counters: `ratio` (the coder's pictures per second over the core's),
    // `added_p50_us` and `added_p99_us` (the coder's time minus the core's, per picture).
    void report(benchmark::State& state) const;

private:
    std::vector<double> mCoreUs;
    std::vector<double> mEngineUs;
};

// Picture |index| through one side of a pair.
using Coder = std::function<Coded(int64_t index)>;

// Measures |subject| against |core| on the same pictures, one picture per iteration: each
// picture goes through both, the order swapped from one picture to the next so that neither side
// always finds the picture in the caches the other brought it into. Only the subject's part is
// timed by the benchmark. Both sides must code with the same settings: warm-up pictures that code
// to a total size far from the core's (a fifth apart) end the run with an error. Sets the
// counters of SideBySide.
void runPaired(benchmark::State& state, const Coder& core, const Coder& subject,
               int warmUpPictures = 4);
// runPaired with |engine| as the subject and |core| coding the same |pictures|.
void runPaired(benchmark::State& state, const PictureSet& pictures, CoreAlone& core,
               EngineCoder& engine);

}  // namespace kyn::test::bench
