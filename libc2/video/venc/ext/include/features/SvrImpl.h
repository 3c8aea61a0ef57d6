#pragma once

// Feature "kyn.ext.venc.svr". Secure video: marks the stream as secure video to the driver.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class SvrImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
