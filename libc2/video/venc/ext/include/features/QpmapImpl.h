#pragma once

// Feature "kyn.ext.venc.qpmap". Per-block QP maps: each picture gets the newest map not newer than
// itself, named in its metadata directory.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class QpmapImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
