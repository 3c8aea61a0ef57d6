// What the blit streams of this process were asked, and how their jobs ended; and failures a test
// wants a call to answer.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace kyn::blit {

struct BlitCall {
    std::string stream;  // "PxAsyncBlitStream", "PxBlitStream" or "CvtStream"
    std::string name;    // the call's name; "construct" for a new stream
    // The scalar arguments in the call's order, then the contents of its arrays (plane sizes)
    // and rectangles (eight words). createJob records the job id and fence it answered;
    // invalidate the deadline's seconds and microseconds.
    std::vector<int64_t> args;
    int result;
};

struct BlitJob {
    enum class State { kRunning, kDone, kFailed };
    uint32_t jobId;
    State state;
    std::string error;  // why it failed
};

class BlitRecord {
public:
    static std::vector<BlitCall> calls();
    // Jobs started by invalidate, in starting order.
    static std::vector<BlitJob> jobs();
    // Makes the next |times| calls named |name| (every one while |times| < 0) answer |result|
    // without doing anything.
    static void failCall(const std::string& name, int result = -1, int times = -1);
    // Forgets calls, jobs and failures.
    static void clear();

    // Used by the streams.
    static std::optional<int> takeFailure(const std::string& name);
    static void addCall(BlitCall call);
    static void setJob(const BlitJob& job);
};

}  // namespace kyn::blit
