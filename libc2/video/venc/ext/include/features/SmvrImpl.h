#pragma once

// Feature "kyn.ext.venc.smvr". Slow-motion recording: a batched camera buffer becomes one picture
// per capture, its intervals stretched by the time stretch.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class SmvrImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
