#pragma once

// Feature "kyn.ext.venc.smvr". Slow-motion recording: a camera buffer holding several pictures
// becomes a batch of pictures whose capture intervals are stretched by the time stretch.

#include <stdint.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class SmvrImpl : public C2KynVenc::FeatureBase {
public:
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    // A buffer whose record claims more pictures than it has room for fails its work.
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;

private:
    uint64_t mLastTimestamp = 0;    // microseconds, of the last picture handled; 0: none yet
    uint64_t mLastCaptureTime = 0;  // nanoseconds, of that picture
    uint32_t mFrameInterval = 0;    // microseconds, 1000000 / fps
};

}  // namespace c2kynfeature
}  // namespace android
