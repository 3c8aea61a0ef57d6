// Drain bookkeeping of the V4L2 engine: inputs counted per drain generation. Touched only
// on the engine's process thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include <vcodec/Buffer.h>

namespace vcodec::v4l2 {

class DrainInfo {
public:
    // Stamps the input with the current generation and counts it in.
    void onBufferEnque(const std::shared_ptr<vcodec::Buffer>& buffer);
    // Counts the input out; a generation that empties while another still has inputs
    // completes one drain.
    void onBufferDeque(const std::shared_ptr<vcodec::Buffer>& buffer);

    std::atomic<int64_t> doneCount{0};
    std::atomic<uint64_t> generation{0};
    std::map<uint64_t, uint64_t> inFlight;
};

}  // namespace vcodec::v4l2
