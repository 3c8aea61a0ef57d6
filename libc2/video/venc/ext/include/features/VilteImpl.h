#pragma once

// Feature "kyn.ext.venc.vilte". Video over LTE: the driver's video-call mode, and resolution
// changes the engine reports forwarded to the adaptive-resolution parameter.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class VilteImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
