#define LOG_TAG "C2KynVencFeature"

#include "features/SmvrImpl.h"

#include <algorithm>
#include <vector>

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVencFeatureBatch.h"
#include "CaptureBatch.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {
namespace {

// Bit 0 of a capture time marks a picture whose interval is not stretched.
float StretchFor(uint64_t captureTime, float stretch) {
    return (captureTime & 1) ? 1.0f : stretch;
}

}  // namespace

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
    config->setValue<unsigned int>(vcodec::keys::kAlgoRate, fps * stretchFactor);
    // The engine must not refresh the configuration from the driver with every output.
    config->outputMetaData = 0;
    KLOGD(1, "onInit: timestretch: %d, framerate: %d", stretchFactor, fps);
    mLastTimestamp = 0;
    mLastCaptureTime = 0;
    mFrameInterval = fps == 0 ? 0 : 1000000 / fps;
    return C2_OK;
}

void SmvrImpl::preprocess(const std::unique_ptr<C2Work>& work,
                          const std::shared_ptr<C2BlockPool>& /*pool*/) {
    const C2Handle* handle = FirstInputGraphicHandle(work);
    if (handle == nullptr) return;
    CaptureBatch batch;
    if (!ReadCaptureBatch(handle, batch)) {
        KLOGE("SMVR: batch record claims more than %u pictures, work failed", kMaxCaptureTimes);
        work->result = C2_CORRUPTED;
        return;
    }
    const uint32_t n = batch.count;
    const uint64_t* t = batch.captureTimes;
    if (n == 0) return;

    if (n == 1) {
        if (mLastTimestamp == 0) {
            mLastTimestamp = work->input.ordinal.timestamp.peeku();
            mLastCaptureTime = t[0];
            return;
        }
        const uint64_t ts = mLastTimestamp + CaptureIntervalUs(mLastCaptureTime, t[0]);
        work->input.ordinal.timestamp = ts;
        work->input.ordinal.customOrdinal = ts;
        mLastTimestamp = ts;
        mLastCaptureTime = t[0];
        KLOGD(2, "SMVR info => count: 1, [%d] gralloc TS: %lu, TS: %lu", 1, (unsigned long)t[0],
              (unsigned long)ts);
        return;
    }

    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    C2ComponentTimeStretchTuning stretchParam;
    if (!config || !CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getTimeStretch, stretchParam)) {
        KLOGE("SMVR: no codec configuration or time stretch");
        return;
    }
    const float stretch = stretchParam.value;
    const uint32_t stride = BatchPictureStride(*config);

    // Every timestamp is an integer sum, so long recordings keep microsecond precision.
    std::vector<C2KynBatchConfigStruct> pictures(n);
    if (mLastTimestamp == 0) {
        pictures[0].timestamp = work->input.ordinal.timestamp.peeku();
        mLastTimestamp = pictures[0].timestamp;
    } else {
        const uint64_t gap = StretchInterval(CaptureIntervalUs(mLastCaptureTime, t[0]),
                                             StretchFor(mLastCaptureTime, stretch));
        pictures[0].timestamp = mLastTimestamp + std::min<uint64_t>(gap, mFrameInterval);
    }
    KLOGD(2, "SMVR info => count: %d, [%d] gralloc TS: %lu, TS: %lu, offset: 0x%x", 0, n,
          (unsigned long)t[0], (unsigned long)pictures[0].timestamp, 0);
    for (uint32_t i = 1; i < n; ++i) {
        pictures[i].timestamp = pictures[i - 1].timestamp +
                                StretchInterval(CaptureIntervalUs(t[i - 1], t[i]),
                                                StretchFor(t[i], stretch));
        pictures[i].offset = i * stride;
        mLastTimestamp = pictures[i].timestamp;
        mLastCaptureTime = t[i];
        KLOGD(2, "SMVR info => count: %d, [%d] gralloc TS: %lu, TS: %lu, offset: 0x%x", i, n,
              (unsigned long)t[i], (unsigned long)pictures[i].timestamp, pictures[i].offset);
    }
    work->input.ordinal.timestamp = mLastTimestamp;
    work->input.ordinal.customOrdinal = mLastTimestamp;
    attachInputBatchDescription(work->input.buffers[0], pictures);
}

}  // namespace c2kynfeature
}  // namespace android
