#pragma once

// Feature "kyn.ext.venc.frame.level.qp". Frame-level QP set by the client.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class FrameLvlQpImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
