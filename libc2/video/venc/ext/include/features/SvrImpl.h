#pragma once

// Feature "kyn.ext.venc.svr". Secure video: marks the stream as secure video to the driver.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class SvrImpl : public C2KynVenc::FeatureBase {
public:
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
};

}  // namespace c2kynfeature
}  // namespace android
