/*
 * Supplies do-nothing defaults for the hooks that ExtImpl calls on live features, so a feature
 * overrides only the stages it takes part in. The constructor also gives each feature its log
 * level from a system property.
 */
#include "C2KynVencFeatureBase.h"

#include "C2KynLogLevel.h"

namespace android {

namespace c2kynfeature {

// The default is passed as text, in the form in which property values are stored.
int32_t EnableMoreLog(const char* defaultValue) {
    return c2kynlog::ReadLogLevel("vendor.kyn.c2.enable.feature.log", defaultValue);
}

}  // namespace c2kynfeature

// Read once per feature object, so a changed property reaches only features created afterwards.
C2KynVenc::FeatureBase::FeatureBase() : mLogLevel(c2kynfeature::EnableMoreLog("1")) {}

C2KynVenc::FeatureBase::~FeatureBase() = default;

// Returns C2_OK so that a feature with nothing to set up counts as initialised.
c2_status_t C2KynVenc::FeatureBase::onInit(
        const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    return C2_OK;
}

void C2KynVenc::FeatureBase::process(const std::unique_ptr<C2Work>& /*work*/,
                                     const std::shared_ptr<C2BlockPool>& /*pool*/,
                                     const std::shared_ptr<vcodec::Buffer>& /*buffer*/) {}

void C2KynVenc::FeatureBase::preprocess(const std::unique_ptr<C2Work>& /*work*/,
                                        const std::shared_ptr<C2BlockPool>& /*pool*/) {}

void C2KynVenc::FeatureBase::postprocess(const std::unique_ptr<C2Work>& /*work*/,
                                         const std::shared_ptr<C2BlockPool>& /*pool*/) {}

void C2KynVenc::FeatureBase::postprocessAsyncS1(const std::unique_ptr<C2Work>& /*work*/,
                                                const std::shared_ptr<C2BlockPool>& /*pool*/) {}

void C2KynVenc::FeatureBase::postprocessAsyncS2(const std::unique_ptr<C2Work>& /*work*/,
                                                const std::shared_ptr<C2BlockPool>& /*pool*/) {}

}  // namespace android
