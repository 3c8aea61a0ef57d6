#pragma once

// Feature "kyn.ext.venc.wechat". Recording mode of the messaging app for strongly compressed
// streams.

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class WechatImpl : public C2KynVenc::FeatureBase {};

}  // namespace c2kynfeature
}  // namespace android
