// Applies a client's frame-level QP to the codec configuration as pictures pass through. onInit()
// selects the QP control mode once, and process() then reads the current extension parameter for
// each work and writes it on only when it has changed.
#define LOG_TAG "C2KynVencFeature"

#include "features/FrameLvlQpImpl.h"

#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t FrameLvlQpImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (!config) {
        KLOGE("FrameLvlQpImpl::onInit: no codec configuration");
        return C2_OK;
    }
    config->setValue<unsigned int>(vcodec::keys::kVencQpCtrlMode, 1);
    return C2_OK;
}

void FrameLvlQpImpl::process(const std::unique_ptr<C2Work>& /*work*/,
                             const std::shared_ptr<C2BlockPool>& /*pool*/,
                             const std::shared_ptr<vcodec::Buffer>& /*buffer*/) {
    int32_t qp = -1;
    // A true result also proves that mIntf is not null, which the dereference below relies on.
    if (!ReadExtParam(ExtOf(mIntf), &c2kynvenc::ExtIntfImpl::mFrameLevelQp,
                      [&](const C2StreamKynExtFrameLevelQpTuning& param) { qp = param.value; })) {
        return;
    }
    std::shared_ptr<vcodec::Config> config = mIntf->getConfig_l().lock();
    // -1 stands for no requested value and leaves the QP already configured in force.
    if (!config || qp == -1 || qp == *config->getValue<int>(vcodec::keys::kVencFrameLevelQp))
        return;
    KLOGD(2, "FrameLvlQpImpl: Set frame level qp: %d", qp);
    config->setValue<int>(vcodec::keys::kVencFrameLevelQp, qp);
}

}  // namespace c2kynfeature
}  // namespace android
