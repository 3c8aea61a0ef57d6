#pragma once

// Feature "kyn.ext.venc.hfvr". High-frame-rate recording: a camera buffer holding several
// pictures becomes a batch of pictures at their capture intervals.

#include "features/CaptureBatchFeature.h"

namespace android {
namespace c2kynfeature {

class HfvrImpl : public CaptureBatchFeature {
public:
    HfvrImpl() : CaptureBatchFeature("HFVR") {}
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;

private:
    bool intervalRule(IntervalRule* rule) override;
};

}  // namespace c2kynfeature
}  // namespace android
