// Times batched high-frame-rate pictures at their real capture spacing: onInit() starts the shared
// timeline from the configured frame rate, and the interval rule hands each interval back
// unstretched.
#define LOG_TAG "C2KynVencFeature"

#include "features/HfvrImpl.h"

#include <C2KynConfig.h>
#include <C2KynLog.h>

#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t HfvrImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    C2StreamFrameRateInfo::output frameRate;
    if (!CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getFrameRate, frameRate)) {
        KLOGE("HfvrImpl::onInit: no frame rate");
        return C2_OK;
    }
    // Fractions are dropped: 29.97 becomes 29, which gives a frame interval of 34482 us.
    const uint32_t fps = FloatToUint32(frameRate.value);
    KLOGD(1, "onInit: framerate: %d", fps);
    startTimeline(fps);
    return C2_OK;
}

bool HfvrImpl::intervalRule(IntervalRule* rule) {
    *rule = [](uint64_t us, uint64_t /*mark*/) { return us; };
    return true;
}

}  // namespace c2kynfeature
}  // namespace android
