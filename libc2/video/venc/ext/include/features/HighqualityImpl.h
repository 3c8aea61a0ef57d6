#pragma once

// Feature "kyn.ext.venc.highquality". High-quality mode of the driver.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HighqualityImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
