// The maker's vendor component store, as the component libraries reach it.
#pragma once

#include <C2Component.h>

#include <memory>

namespace android {

// The process's vendor store; the same object on every call. Its parameter reflector (a
// C2ReflectorHelper) is the one the component factories describe their parameters with.
std::shared_ptr<C2ComponentStore> GetCodec2KynComponentStore();

}  // namespace android
