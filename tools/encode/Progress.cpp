/*
 * Reports progress during a run and totals at the end. Updates may come as often as the caller
 * likes, since they are thinned by time; the finishing call always prints and ends the line. All
 * timing uses a steady clock, so changes to the system time do not disturb it.
 */
#include "Progress.h"

#include <unistd.h>

namespace kyn::encode {

// The last-print time is copied from the start time, so mStart has to stay declared before
// mLastPrint. It also means nothing is printed until a full interval has passed.
Progress::Progress(FILE* out, std::optional<uint64_t> total)
    : mOut(out),
      mTotal(total),
      mTerminal(isatty(fileno(out)) == 1),
      mStart(std::chrono::steady_clock::now()),
      mLastPrint(mStart) {}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

void Progress::update(uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    const auto interval = mTerminal ? std::chrono::milliseconds(200) : std::chrono::seconds(1);
    if (now - mLastPrint < interval) return;
    mLastPrint = now;
    print(done, false);
}

void Progress::finish(uint64_t done) { print(done, true); }

void Progress::print(uint64_t done, bool last) {
    const double elapsed = seconds();
    const double rate = elapsed > 0 ? double(done) / elapsed : 0;
    const std::string total = mTotal ? std::to_string(*mTotal) : "?";
    // On a terminal the carriage return goes back over the previous text, and the newline is held
    // until the last call.
    fprintf(mOut, "%spictures %llu of %s, %.1f pictures/s%s", mTerminal ? "\r" : "",
            (unsigned long long)done, total.c_str(), rate, mTerminal && !last ? "" : "\n");
    // A line without a newline could otherwise sit in the stream's buffer unseen.
    fflush(mOut);
}

void PrintSummary(FILE* out, const Summary& summary) {
    const StreamStats& stream = summary.stream;
    // Playing time, from the picture count and nominal rate rather than the clock: 300 pictures at
    // 30 per second last 10 s, so 2,500,000 bytes average 2000 kbit/s. Speed below uses elapsed
    // time instead. Each division is guarded, giving 0 for an empty run.
    const double duration =
            stream.picturesOut > 0 ? double(stream.picturesOut) / summary.rate.value() : 0;
    const double kbps = duration > 0 ? double(stream.bytes) * 8 / duration / 1000 : 0;
    const double pps = summary.seconds > 0 ? double(stream.picturesOut) / summary.seconds : 0;
    fprintf(out, "%s -> %s\n", summary.component.c_str(), summary.output.c_str());
    fprintf(out, "  pictures in      %llu\n", (unsigned long long)summary.picturesIn);
    fprintf(out, "  pictures out     %llu\n", (unsigned long long)stream.picturesOut);
    fprintf(out, "  key frames       %llu\n", (unsigned long long)stream.keyFrames);
    fprintf(out, "  bytes            %llu\n", (unsigned long long)stream.bytes);
    fprintf(out, "  average bitrate  %.1f kbit/s\n", kbps);
    fprintf(out, "  pictures/s       %.1f\n", pps);
    if (summary.psnr) {
        const PsnrResult& psnr = *summary.psnr;
        fprintf(out, "  PSNR             Y %.2f  U %.2f  V %.2f  average %.2f dB (%llu pictures)\n",
                psnr.y, psnr.u, psnr.v, psnr.average, (unsigned long long)psnr.pictures);
    }
}

}  // namespace kyn::encode
