#pragma once

namespace android {
namespace c2kynlog {

// Verbosity of one log family: atoi of `property`, read with `defaultValue` on "user" and
// "userdebug" builds and with "2" on every other build type.
int ReadLogLevel(const char* property, const char* defaultValue = "1");

}  // namespace c2kynlog
}  // namespace android
