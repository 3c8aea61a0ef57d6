#pragma once

// Feature "kyn.ext.venc.hdr". HDR recording: the static HDR description of each picture into the
// configuration, its dynamic metadata into the codec buffer's metadata memory.

#include <stdint.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HdrImpl : public C2KynVenc::FeatureBase {
public:
    // Size of the dynamic-metadata record the driver reads.
    static constexpr uint32_t kDriverRecordSize = 204;

    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    // An HDR10+ record whose counts exceed its arrays fails the work, which is then not encoded.
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;
    // A record the driver cannot take gets the default record in its place.
    void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool,
                 const std::shared_ptr<vcodec::Buffer>& buffer) override;

private:
    uint32_t mSingleNalReported = 0;
};

}  // namespace c2kynfeature
}  // namespace android
