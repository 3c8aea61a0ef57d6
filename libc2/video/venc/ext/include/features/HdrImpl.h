#pragma once

// Feature "kyn.ext.venc.hdr". HDR recording: the static HDR description of each picture into the
// configuration, its dynamic metadata into the codec buffer's metadata memory.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HdrImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
