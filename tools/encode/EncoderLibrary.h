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

    // The factory of |codec| (its secure one with |secure|) from its creation function; the
    // factory's destruction function runs when the last owner lets go. Null with the reason in
    // |error| when the library lacks either function or the creation function returns no factory.
    std::shared_ptr<C2ComponentFactory> createFactory(Codec codec, bool secure,
                                                      std::string* error) const;

    const std::string& path() const { return mPath; }

private:
    EncoderLibrary(void* handle, std::string path) : mHandle(handle), mPath(std::move(path)) {}

    void* mHandle;
    std::string mPath;
};

// libcodec2_kyn_venc.so in the program's own directory, where the build puts it.
std::string DefaultLibraryPath();

// The device tree the library's fixed device paths are to resolve under: the build lays
// "device-root" beside the program (components on the engines the sample platform files name),
// and "device-root-v4l2" and "device-root-proprietary" (every component on that engine).
// |engine| empty: $KYN_DEVICE_ROOT when set (|envRoot|), else the build's default tree when laid,
// else none (an empty |root|). |engine| given: the build's tree of that engine; false with
// |error| when it was not laid or KYN_DEVICE_ROOT names another.
bool ChooseDeviceRoot(const std::string& programDirectory, const std::string& engine,
                      const char* envRoot, std::string* root, std::string* error);

// Makes ChooseDeviceRoot's answer for this program the process's KYN_DEVICE_ROOT.
bool UseBuildDeviceRoot(const std::string& engine, std::string* error);

// The directory of the running program.
std::string ProgramDirectory();

}  // namespace kyn::encode
