#pragma once

// Feature "kyn.ext.venc.smvr". Slow-motion recording: a camera buffer holding several pictures
// becomes a batch of pictures whose capture intervals are stretched by the time stretch.

#include "features/CaptureBatchFeature.h"

namespace android {
namespace c2kynfeature {

class SmvrImpl : public CaptureBatchFeature {
public:
    SmvrImpl() : CaptureBatchFeature("SMVR") {}
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;

private:
    // A single picture continues the timeline at its capture interval, unstretched.
    void singlePicture(const std::unique_ptr<C2Work>& work, uint64_t captureTime) override;
    bool intervalRule(IntervalRule* rule) override;
};

}  // namespace c2kynfeature
}  // namespace android
