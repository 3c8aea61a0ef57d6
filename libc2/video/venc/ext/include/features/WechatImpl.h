#pragma once

// Feature "kyn.ext.venc.wechat". The messaging app's recording mode, for streams that compress
// their pictures strongly: the driver's mode, and YV12 input forced.

#include <stdint.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class WechatImpl : public C2KynVenc::FeatureBase {
public:
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;

    // Uncompressed bytes per second over coded bytes per second; 0 below 8 bit/s.
    static uint64_t CompressionRatio(uint32_t width, uint32_t height, uint32_t fps,
                                     uint32_t bitrate);
};

}  // namespace c2kynfeature
}  // namespace android
