// Switches the codec's high quality mode on once, at initialisation. Without a codec configuration
// it logs an error and still reports success, so the component starts without the mode.
#define LOG_TAG "C2KynVencFeature"

#include "features/HighqualityImpl.h"

#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t HighqualityImpl::onInit(
        const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (!config) {
        KLOGE("HighqualityImpl::onInit: no codec configuration");
        return C2_OK;
    }
    KLOGD(2, "OnInit: Set high quality mode.");
    config->setValue<int>(vcodec::keys::kHighQualityMode, 1);
    return C2_OK;
}

}  // namespace c2kynfeature
}  // namespace android
