// What the program tells its user on standard error: a progress line while it runs and a
// summary at the end.
#pragma once

#include "Picture.h"
#include "StreamWriter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kyn::encode {

// "pictures done of total, pictures per second", rewritten in place on a terminal and written
// as a line at most once a second otherwise.
class Progress {
public:
    Progress(FILE* out, std::optional<uint64_t> total);
    void update(uint64_t done);
    // Ends the progress line.
    void finish(uint64_t done);
    double seconds() const;

private:
    void print(uint64_t done, bool last);

    FILE* mOut;
    std::optional<uint64_t> mTotal;
    bool mTerminal;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastPrint;
};

struct PsnrResult {
    double y = 0, u = 0, v = 0, average = 0;  // dB
    uint64_t pictures = 0;                    // pictures compared
};

struct Summary {
    std::string component;
    std::string output;
    uint64_t picturesIn = 0;
    StreamStats stream;
    Rate rate;
    double seconds = 0;
    std::optional<PsnrResult> psnr;
};

void PrintSummary(FILE* out, const Summary& summary);

}  // namespace kyn::encode
