/*
 * Asks the shared log-level reader for the encoder's own key, passing the caller's default along.
 */
#include "C2KynVencLog.h"

#include "C2KynLogLevel.h"

namespace android {
namespace c2kynvenc {

int EnableMoreLog(const char* defaultValue) {
    return c2kynlog::ReadLogLevel("vendor.kyn.c2.enable.venc.log", defaultValue);
}

}  // namespace c2kynvenc
}  // namespace android
