// What the engine benchmarks share: textured pictures in memfds, output memory that is reused,
// the encoding core alone on the same pictures, and the side-by-side figures of a run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <enccore/Encoder.h>
#include <vcodec/Buffer.h>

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

// Distinct 4:2:0 pictures (one buffer each: luma, then the chroma of either layout) with a
// texture that moves from one to the next, each in a memfd of its own and mapped.
class PictureSet {
public:
    PictureSet(const PictureSize& size, int count);
    ~PictureSet();
    PictureSet(const PictureSet&) = delete;
    PictureSet& operator=(const PictureSet&) = delete;

    size_t bytes() const { return mBytes; }
    // Picture |index| modulo the count.
    int fd(int64_t index) const { return mFds[static_cast<size_t>(index) % mFds.size()]; }
    const uint8_t* data(int64_t index) const { return mMaps[static_cast<size_t>(index) % mMaps.size()]; }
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

// The encoding core alone, opened with the settings an engine's stand-in derives from what the
// engine tells it, coding into memory it reuses.
class CoreAlone {
public:
    explicit CoreAlone(const enccore::Settings& settings);
    bool ok() const { return mEncoder != nullptr; }
    const std::string& error() const { return mError; }
    // Codes one picture and takes its units; the microseconds that took, or a negative value
    // when the core failed.
    double encode(const uint8_t* data, size_t bytes, int64_t timestampUs);

private:
    std::unique_ptr<enccore::Encoder> mEncoder;
    std::string mError;
    std::vector<uint8_t> mOut;
};

// Microseconds on the steady clock.
double nowUs();

// Per-picture wall times of the core alone and of the engine on the same pictures, one picture
// in flight at a time.
class SideBySide {
public:
    void add(double coreUs, double engineUs);
    // Sets the counters: `ratio` (the engine's pictures per second over the core's),
    // `added_p50_us` and `added_p99_us` (the engine's time minus the core's, per picture).
    void report(benchmark::State& state) const;

private:
    std::vector<double> mCoreUs;
    std::vector<double> mEngineUs;
};

}  // namespace kyn::test::bench
