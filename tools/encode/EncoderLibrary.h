// The encoder library as a vendor component store reaches it: loaded with dlopen, its factories
// made and destroyed through the library's exported entry points.
#pragma once

#include "Options.h"

#include <C2Component.h>

#include <memory>
#include <string>

namespace kyn::encode {

class EncoderLibrary {
public:
    // Loads the library at |path|; null with dlopen's reason in |error|. The library stays
    // loaded until the process ends, as it does in a component store.
    static std::unique_ptr<EncoderLibrary> Open(const std::string& path, std::string* error);

    // The factory of |codec| from its creation function; the factory's destruction function
    // runs when the last owner lets go. Null with the reason in |error| when the library lacks
    // either function or the creation function returns no factory.
    std::shared_ptr<C2ComponentFactory> createFactory(Codec codec, std::string* error) const;

    const std::string& path() const { return mPath; }

private:
    EncoderLibrary(void* handle, std::string path) : mHandle(handle), mPath(std::move(path)) {}

    void* mHandle;
    std::string mPath;
};

// libcodec2_kyn_venc.so in the program's own directory, where the build puts it.
std::string DefaultLibraryPath();

// Points the library's fixed device paths at the device tree the build lays beside the program
// ("device-root"), unless KYN_DEVICE_ROOT already names one or the build laid none.
void UseBuildDeviceRoot();

}  // namespace kyn::encode
