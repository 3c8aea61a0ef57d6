#pragma once

// Feature "kyn.ext.venc.hfvr". High-frame-rate recording: a batched camera buffer becomes one
// picture per capture, at the capture times.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HfvrImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
