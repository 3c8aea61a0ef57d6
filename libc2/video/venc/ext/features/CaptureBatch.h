#pragma once

// What the slow-motion and high-frame-rate features read of a batched camera buffer: how many
// pictures it holds and when each was captured, and how far apart the pictures lie.

#include <stdint.h>

#include <C2Buffer.h>

namespace vcodec {
class Config;
}

namespace android {
namespace c2kynfeature {

// The buffer-metadata record has room for this many capture times.
constexpr uint32_t kMaxCaptureTimes = 33;

struct CaptureBatch {
    uint32_t count = 0;
    uint64_t captureTimes[kMaxCaptureTimes] = {};  // nanoseconds
};

// Reads the batch record of the buffer behind |handle|. A failed query gives a count of 0;
// false (|out| left with count 0) when the record claims more pictures than it has room for.
bool ReadCaptureBatch(const C2Handle* handle, CaptureBatch& out);

// Bytes from one picture of a batch to the next, for the size the engine was configured with.
uint32_t BatchPictureStride(vcodec::Config& config);

// |us| stretched by |factor|, truncated; saturates instead of wrapping.
uint64_t StretchInterval(uint64_t us, float factor);

// Microseconds from capture time |from| to |to| (nanoseconds); 0 when |to| lies before |from|.
inline uint64_t CaptureIntervalUs(uint64_t from, uint64_t to) {
    return to > from ? (to - from) / 1000 : 0;
}

}  // namespace c2kynfeature
}  // namespace android
