// Gives each picture in a batched input buffer its own timestamp and byte offset, and attaches
// that list to the buffer. startTimeline() must run first, as it resets the state that carries the
// timeline from one batch to the next: the last timestamp, the last capture time and the frame
// interval. preprocess() then converts capture-time gaps into timestamp gaps through the rule that
// intervalRule() supplies.
#define LOG_TAG "C2KynVencFeature"

#include "features/CaptureBatchFeature.h"

#include <algorithm>
#include <vector>

#include <C2KynConfig.h>
#include <C2KynLog.h>

#include "C2KynVencFeatureBatch.h"
#include "CaptureBatch.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

void CaptureBatchFeature::startTimeline(uint32_t fps) {
    mLastTimestamp = 0;
    mLastCaptureTime = 0;
    // Microseconds per frame: 30 fps gives 33333. A rate of 0 is kept away from the division.
    mFrameInterval = fps == 0 ? 0 : 1000000 / fps;
}

void CaptureBatchFeature::singlePicture(const std::unique_ptr<C2Work>& /*work*/,
                                        uint64_t /*captureTime*/) {}

void CaptureBatchFeature::preprocess(const std::unique_ptr<C2Work>& work,
                                     const std::shared_ptr<C2BlockPool>& /*pool*/) {
    const C2Handle* handle = FirstInputGraphicHandle(work);
    if (handle == nullptr) return;
    CaptureBatch batch;
    if (!ReadCaptureBatch(handle, batch)) {
        KLOGE("%s: batch record claims more than %u pictures, work failed", mTag, kMaxCaptureTimes);
        work->result = C2_CORRUPTED;
        return;
    }
    const uint32_t n = batch.count;
    const uint64_t* t = batch.captureTimes;
    if (n == 0) return;
    if (n == 1) {
        singlePicture(work, t[0]);
        return;
    }

    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    IntervalRule interval;
    if (!config || !intervalRule(&interval)) {
        KLOGE("%s: no codec configuration or time stretch", mTag);
        return;
    }
    const uint32_t stride = BatchPictureStride(*config);

    // Every timestamp is an integer sum, so long recordings keep microsecond precision.
    std::vector<C2KynBatchConfigStruct> pictures(n);
    // Zero means no batch has been placed yet, so the timeline starts at the work's own timestamp.
    if (mLastTimestamp == 0) {
        pictures[0].timestamp = work->input.ordinal.timestamp.peeku();
        mLastTimestamp = pictures[0].timestamp;
    } else {
        // A pause since the last batch counts as one frame interval at most.
        const uint64_t gap = interval(CaptureIntervalUs(mLastCaptureTime, t[0]), mLastCaptureTime);
        // At 30 fps with an unstretched rule, a 100000 us pause after timestamp 1000000 gives
        // 1033333, while a gap of 8333 us gives 1008333.
        pictures[0].timestamp = mLastTimestamp + std::min<uint64_t>(gap, mFrameInterval);
    }
    KLOGD(2, "%s info => count: %d, [%d] gralloc TS: %lu, TS: %lu, offset: 0x%x", mTag, 0, n,
          (unsigned long)t[0], (unsigned long)pictures[0].timestamp, 0);
    // Starts at 1 because the first picture is placed above. At least two pictures are present
    // here, so the last capture time is updated on each pass through this path.
    for (uint32_t i = 1; i < n; ++i) {
        pictures[i].timestamp =
                pictures[i - 1].timestamp + interval(CaptureIntervalUs(t[i - 1], t[i]), t[i]);
        pictures[i].offset = i * stride;
        mLastTimestamp = pictures[i].timestamp;
        mLastCaptureTime = t[i];
        KLOGD(2, "%s info => count: %d, [%d] gralloc TS: %lu, TS: %lu, offset: 0x%x", mTag, i, n,
              (unsigned long)t[i], (unsigned long)pictures[i].timestamp, pictures[i].offset);
    }
    // The work takes the timestamp of its last picture, the same value from which the next batch
    // continues.
    work->input.ordinal.timestamp = mLastTimestamp;
    work->input.ordinal.customOrdinal = mLastTimestamp;
    attachInputBatchDescription(work->input.buffers[0], pictures);
}

}  // namespace c2kynfeature
}  // namespace android
