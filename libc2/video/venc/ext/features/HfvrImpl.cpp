#define LOG_TAG "C2KynVencFeature"

#include "features/HfvrImpl.h"

#include <algorithm>
#include <vector>

#include <C2KynConfig.h>
#include <C2KynLog.h>

#include "C2KynVencFeatureBatch.h"
#include "CaptureBatch.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t HfvrImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    C2StreamFrameRateInfo::output frameRate;
    if (!CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getFrameRate, frameRate)) {
        KLOGE("HfvrImpl::onInit: no frame rate");
        return C2_OK;
    }
    const uint32_t fps = FloatToUint32(frameRate.value);
    KLOGD(1, "onInit: framerate: %d", fps);
    mLastTimestamp = 0;
    mLastCaptureTime = 0;
    mFrameInterval = fps == 0 ? 0 : 1000000 / fps;
    return C2_OK;
}

void HfvrImpl::preprocess(const std::unique_ptr<C2Work>& work,
                          const std::shared_ptr<C2BlockPool>& /*pool*/) {
    const C2Handle* handle = FirstInputGraphicHandle(work);
    if (handle == nullptr) return;
    CaptureBatch batch;
    if (!ReadCaptureBatch(handle, batch)) {
        KLOGE("HFVR: batch record claims more than %u pictures, work failed", kMaxCaptureTimes);
        work->result = C2_CORRUPTED;
        return;
    }
    const uint32_t n = batch.count;
    const uint64_t* t = batch.captureTimes;
    if (n < 2) return;

    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (!config) {
        KLOGE("HFVR: no codec configuration");
        return;
    }
    const uint32_t stride = BatchPictureStride(*config);

    std::vector<C2KynBatchConfigStruct> pictures(n);
    if (mLastTimestamp == 0) {
        pictures[0].timestamp = work->input.ordinal.timestamp.peeku();
        mLastTimestamp = pictures[0].timestamp;
    } else {
        pictures[0].timestamp =
                mLastTimestamp + std::min<uint64_t>(CaptureIntervalUs(mLastCaptureTime, t[0]),
                                                    mFrameInterval);
    }
    KLOGD(2, "HFVR info => count: %d, [%d] gralloc TS: %lu, TS: %lu, offset: 0x%x", 0, n,
          (unsigned long)t[0], (unsigned long)pictures[0].timestamp, 0);
    for (uint32_t i = 1; i < n; ++i) {
        pictures[i].timestamp = pictures[i - 1].timestamp + CaptureIntervalUs(t[i - 1], t[i]);
        pictures[i].offset = i * stride;
        mLastTimestamp = pictures[i].timestamp;
        mLastCaptureTime = t[i];
        KLOGD(2, "HFVR info => count: %d, [%d] gralloc TS: %lu, TS: %lu, offset: 0x%x", i, n,
              (unsigned long)t[i], (unsigned long)pictures[i].timestamp, pictures[i].offset);
    }
    work->input.ordinal.timestamp = mLastTimestamp;
    work->input.ordinal.customOrdinal = mLastTimestamp;
    attachInputBatchDescription(work->input.buffers[0], pictures);
}

}  // namespace c2kynfeature
}  // namespace android
