// Where a fixed device path ("/vendor/etc/...", "/data/vendor/...") lives on this machine.
#pragma once

#include <string>

namespace kyn {

// The environment variable that names the host directory standing for the device's root.
inline constexpr const char* kDeviceRootEnv = "KYN_DEVICE_ROOT";

#ifdef KYN_HOST_BUILD
// |path| under the host's device root ($KYN_DEVICE_ROOT, read once per process); |path| itself when
// no root is set or the path is not absolute.
std::string DevicePath(const std::string& path);

// Replaces the root for the rest of the process (tests that lay out their own device tree).
// An empty root turns the resolution off.
void SetDeviceRootForTesting(const std::string& root);
#else
inline std::string DevicePath(const std::string& path) { return path; }
#endif

}  // namespace kyn
