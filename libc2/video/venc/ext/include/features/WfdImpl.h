#pragma once

// Feature "kyn.ext.venc.wfd". Wi-Fi display: the driver's Wi-Fi-display mode, each picture
// enqueued twice in low-latency mode, and each output described as the coded frame followed by
// the 6-byte dummy NAL unit the driver appends.

#include <stdint.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class WfdImpl : public C2KynVenc::FeatureBase {
public:
    static constexpr uint32_t kDummyNalSize = 6;
    static constexpr uint64_t kLowLatencyRepeatUs = 8000;

    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;
    // An output shorter than the dummy NAL unit is left whole.
    void postprocess(const std::unique_ptr<C2Work>& work,
                     const std::shared_ptr<C2BlockPool>& pool) override;

private:
    uint32_t mDummyNalEnabled = 0;
    uint32_t mSliceCount = 0;
    uint32_t mLowLatencyEnabled = 0;
};

}  // namespace c2kynfeature
}  // namespace android
