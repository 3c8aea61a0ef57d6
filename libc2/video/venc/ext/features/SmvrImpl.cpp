// Configures the codec for time-stretched recording and rebuilds picture timestamps from capture
// times. onInit reads the stretch factor and frame rate from the interface, writes the codec keys
// and hands the frame rate to startTimeline. singlePicture carries the last timestamp and capture
// time from one work to the next, so its result depends on the order of the calls. intervalRule
// supplies the function that stretches one interval.
#define LOG_TAG "C2KynVencFeature"

#include "features/SmvrImpl.h"

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "CaptureBatch.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t SmvrImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    C2KynVencIntfImpl* facade = FacadeOf(mIntf);
    C2ComponentTimeStretchTuning stretch;
    C2StreamFrameRateInfo::output frameRate;
    if (!config || !CopyParam(facade, &C2KynVencIntfImpl::getTimeStretch, stretch) ||
        !CopyParam(facade, &C2KynVencIntfImpl::getFrameRate, frameRate)) {
        KLOGE("SmvrImpl::onInit: no codec configuration or parameters");
        return C2_OK;
    }
    const uint32_t stretchFactor = FloatToUint32(stretch.value);
    const uint32_t fps = FloatToUint32(frameRate.value);
    config->setValue<int>(vcodec::keys::kSmvrMode, 1);
    // The codec is told the product of both values: 30 fps with a stretch of 4 gives 120.
    config->setValue<unsigned int>(vcodec::keys::kAlgoRate, fps * stretchFactor);
    // The engine must not refresh the configuration from the driver with every output.
    config->outputMetaData = 0;
    KLOGD(1, "onInit: timestretch: %d, framerate: %d", stretchFactor, fps);
    startTimeline(fps);
    return C2_OK;
}

void SmvrImpl::singlePicture(const std::unique_ptr<C2Work>& work, uint64_t captureTime) {
    // A last timestamp of 0 means no picture yet: the first keeps its own timestamp and only seeds
    // the pair the next one builds on.
    if (mLastTimestamp == 0) {
        mLastTimestamp = work->input.ordinal.timestamp.peeku();
        mLastCaptureTime = captureTime;
        return;
    }
    // From here on the work's own timestamp is replaced: 1000000 plus an interval of 33333 gives
    // 1033333.
    const uint64_t ts = mLastTimestamp + CaptureIntervalUs(mLastCaptureTime, captureTime);
    work->input.ordinal.timestamp = ts;
    work->input.ordinal.customOrdinal = ts;
    mLastTimestamp = ts;
    mLastCaptureTime = captureTime;
    KLOGD(2, "SMVR info => count: 1, [%d] gralloc TS: %lu, TS: %lu", 1, (unsigned long)captureTime,
          (unsigned long)ts);
}

bool SmvrImpl::intervalRule(IntervalRule* rule) {
    C2ComponentTimeStretchTuning param;
    if (!CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getTimeStretch, param)) return false;
    // Captured by value, so the rule outlives param.
    const float stretch = param.value;
    // Bit 0 of a capture time marks a picture whose interval is not stretched.
    *rule = [stretch](uint64_t us, uint64_t mark) {
        return StretchInterval(us, (mark & 1) ? 1.0f : stretch);
    };
    return true;
}

}  // namespace c2kynfeature
}  // namespace android
