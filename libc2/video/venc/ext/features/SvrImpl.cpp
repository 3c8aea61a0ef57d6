// Writes 1 to the codec's kSecureMode key at start-up, the same key WfdImpl::postprocess reads
// before it maps an output.
#define LOG_TAG "C2KynVencFeature"

#include "features/SvrImpl.h"

#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t SvrImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    // lock() keeps the configuration alive for this call and is empty once its owner is gone.
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (!config) {
        KLOGE("SvrImpl::onInit: no codec configuration");
        return C2_OK;
    }
    config->setValue<int>(vcodec::keys::kSecureMode, 1);
    return C2_OK;
}

}  // namespace c2kynfeature
}  // namespace android
