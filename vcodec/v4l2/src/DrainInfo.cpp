/*
 * Counts buffers in flight per drain generation, each buffer stamped when queued.
 */
#include <vcodec/v4l2/DrainInfo.h>

namespace vcodec::v4l2 {

void DrainInfo::onBufferEnque(const std::shared_ptr<vcodec::Buffer>& buffer) {
    if (!buffer) return;
    const uint64_t g = generation.load();
    buffer->drainGeneration = g;
    ++inFlight[g];
}

void DrainInfo::onBufferDeque(const std::shared_ptr<vcodec::Buffer>& buffer) {
    if (!buffer) return;
    auto it = inFlight.find(buffer->drainGeneration);
    if (it == inFlight.end()) return;
    // An emptied generation counts as done only while another still has buffers in flight.
    if (--it->second == 0) {
        inFlight.erase(it);
        if (!inFlight.empty()) ++doneCount;
    }
}

}  // namespace vcodec::v4l2
