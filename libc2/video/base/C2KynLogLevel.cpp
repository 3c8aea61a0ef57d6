/*
 * Reads a numeric log level from a system property, with a fallback that depends on the build
 * type.
 */
#include "C2KynLogLevel.h"

#include <stdlib.h>
#include <string.h>

#include <cutils/properties.h>

namespace android {
namespace c2kynlog {

int ReadLogLevel(const char* property, const char* defaultValue) {
    char buildType[PROPERTY_VALUE_MAX] = {};
    property_get("ro.build.type", buildType, "eng");
    const bool release = strcmp(buildType, "user") == 0 || strcmp(buildType, "userdebug") == 0;
    char value[PROPERTY_VALUE_MAX] = {};
    // An unset property yields defaultValue on user and userdebug builds and 2 elsewhere;
    // non-numeric text becomes 0.
    property_get(property, value, release ? defaultValue : "2");
    return atoi(value);
}

}  // namespace c2kynlog
}  // namespace android
