#pragma once

// Feature "kyn.ext.venc.highquality". The driver's high-quality mode.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HighqualityImpl : public C2KynVenc::FeatureBase {
public:
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
};

}  // namespace c2kynfeature
}  // namespace android
