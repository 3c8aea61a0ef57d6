#pragma once

// Feature "kyn.ext.venc.wfd". Wi-Fi display: the driver's display mode, the dummy NAL unit after
// each frame and the low-latency double enqueue.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class WfdImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
