#pragma once

// What the slow-motion and high-frame-rate features share: a camera buffer holding several
// pictures back to back becomes a batch that the encoder enqueues picture by picture, each with
// its own timestamp and offset, and consecutive buffers continue one timeline.

#include <stdint.h>

#include <functional>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class CaptureBatchFeature : public C2KynVenc::FeatureBase {
public:
    // A buffer whose record claims more pictures than it has room for fails its work.
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) final;

protected:
    // |tag| starts the log line of each picture ("SMVR", "HFVR").
    explicit CaptureBatchFeature(const char* tag) : mTag(tag) {}

    // The presentation interval for a capture interval of |us| microseconds; |mark| is the
    // capture time whose bit 0 may exempt the interval from stretching.
    using IntervalRule = std::function<uint64_t(uint64_t us, uint64_t mark)>;

    // A new timeline for |fps| pictures a second: the next batch starts at its work's timestamp.
    void startTimeline(uint32_t fps);
    // What a buffer holding one picture, captured at |captureTime|, does to its work: nothing
    // unless a feature says otherwise.
    virtual void singlePicture(const std::unique_ptr<C2Work>& work, uint64_t captureTime);
    // The rule for the intervals of the batch about to be laid out; false leaves the work as it
    // is.
    virtual bool intervalRule(IntervalRule* rule) = 0;

    uint64_t mLastTimestamp = 0;    // microseconds, of the last picture handled; 0: none yet
    uint64_t mLastCaptureTime = 0;  // nanoseconds, of that picture
    uint32_t mFrameInterval = 0;    // microseconds, 1000000 / fps

private:
    const char* mTag;
};

}  // namespace c2kynfeature
}  // namespace android
