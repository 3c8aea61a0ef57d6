#pragma once

// Feature "kyn.ext.venc.vilte". Video over LTE: the driver's video-call mode, and resolution
// changes the engine reports forwarded to the adaptive-resolution parameter.

#include <stdint.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class VilteImpl : public C2KynVenc::FeatureBase {
public:
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;

private:
    uint32_t mResolutionChangeEnabled = 0;
};

}  // namespace c2kynfeature
}  // namespace android
