#pragma once

// Feature "kyn.ext.venc.heif". HEIF images: the tile layout to the engine, and each output split
// into its tiles.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HeifImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
