#pragma once

// Feature "kyn.ext.venc.frame.level.qp". A frame-level QP from the client, applied to the next
// picture whenever it changes.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class FrameLvlQpImpl : public C2KynVenc::FeatureBase {
public:
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool,
                 const std::shared_ptr<vcodec::Buffer>& buffer) override;
};

}  // namespace c2kynfeature
}  // namespace android
