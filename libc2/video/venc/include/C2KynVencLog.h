#pragma once

namespace android {
namespace c2kynvenc {

// Verbosity of the encoder family ("vendor.kyn.c2.enable.venc.log"): read with |defaultValue| on
// "user" and "userdebug" builds and with "2" on every other build type.
int EnableMoreLog(const char* defaultValue);

}  // namespace c2kynvenc
}  // namespace android
