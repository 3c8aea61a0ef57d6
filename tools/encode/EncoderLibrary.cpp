/*
 * Loads the encoder library, makes component factories through its exported functions, and finds
 * the files laid beside the program. A factory is made from a function pair whose names are built
 * from the codec and the secure flag. Separately, UseBuildDeviceRoot lets ChooseDeviceRoot pick a
 * device tree and publishes the result in the process environment.
 */
#include "EncoderLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <devpath/DevicePath.h>

#include <climits>
#include <cstdlib>

namespace kyn::encode {
namespace {

// The entry-point names of each codec: CreateCodec2<Name>Factory, DestroyCodec2<Name>Factory,
// and CreateCodec2<Name>SecFactory and its twin for a secure component.
const char* EntryName(Codec codec) {
    // Without a default label, a compiler's switch warning can point out a codec that has no name
    // here.
    switch (codec) {
        case Codec::kAvc: return "Avc";
        case Codec::kHevc: return "Hevc";
        case Codec::kMpeg4: return "Mpeg4";
        case Codec::kH263: return "H263";
        case Codec::kHeif: return "Heif";
    }
    return "";
}

}  // namespace

std::unique_ptr<EncoderLibrary> EncoderLibrary::Open(const std::string& path, std::string* error) {
    // Clears an older error, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves functions at load, so a missing symbol fails here and not in the middle of
    // encoding.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load the encoder library " + path + ": " + (reason ? reason : "unknown");
        return nullptr;
    }
    return std::unique_ptr<EncoderLibrary>(new EncoderLibrary(handle, path));
}

std::shared_ptr<C2ComponentFactory> EncoderLibrary::createFactory(Codec codec, bool secure,
                                                                  std::string* error) const {
    // The avc codec with secure set gives CreateCodec2AvcSecFactory and
    // DestroyCodec2AvcSecFactory.
    const std::string name = std::string(EntryName(codec)) + (secure ? "Sec" : "");
    const std::string createName = "CreateCodec2" + name + "Factory";
    const std::string destroyName = "DestroyCodec2" + name + "Factory";
    auto create = reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(
            dlsym(mHandle, createName.c_str()));
    auto destroy = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(
            dlsym(mHandle, destroyName.c_str()));
    // Both functions are required before the first is called, so no factory is made that could not
    // be destroyed.
    if (create == nullptr || destroy == nullptr) {
        *error = mPath + " does not export " + (create == nullptr ? createName : destroyName);
        return nullptr;
    }
    C2ComponentFactory* factory = create();
    if (factory == nullptr) {
        *error = createName + " of " + mPath + " returned no factory";
        return nullptr;
    }
    // The deleter is code inside the library, so the library must stay loaded while an owner
    // remains.
    return std::shared_ptr<C2ComponentFactory>(factory, destroy);
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return ".";
    std::string program(path, size_t(length));
    const size_t slash = program.rfind('/');
    // For a program at /kyn the result is empty, and appending "/name" still gives a correct path
    // in the root directory.
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::string DefaultLibraryPath() { return ProgramDirectory() + "/libcodec2_kyn_venc.so"; }

bool ChooseDeviceRoot(const std::string& programDirectory, const std::string& engine,
                      const char* envRoot, std::string* root, std::string* error) {
    auto isDirectory = [](const std::string& path) {
        struct stat st = {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    root->clear();
    if (engine.empty()) {
        // A root from the environment wins over the default tree and is taken without checking
        // that it exists.
        if (envRoot != nullptr) {
            *root = envRoot;
        } else if (isDirectory(programDirectory + "/device-root")) {
            *root = programDirectory + "/device-root";
        }
        return true;
    }
    // An engine choice and a root from the environment could contradict each other, so the pair is
    // refused instead of ranked.
    if (envRoot != nullptr) {
        *error = "--engine picks one of the build's device trees, but KYN_DEVICE_ROOT names " +
                 std::string(envRoot);
        return false;
    }
    const std::string tree = programDirectory + "/device-root-" + engine;
    if (!isDirectory(tree)) {
        *error = "the build laid no device tree for the " + engine + " engine (" + tree + ")";
        return false;
    }
    *root = tree;
    return true;
}

bool UseBuildDeviceRoot(const std::string& engine, std::string* error) {
    std::string root;
    if (!ChooseDeviceRoot(ProgramDirectory(), engine, getenv(kyn::kDeviceRootEnv), &root, error)) {
        return false;
    }
    // root holds its own copy of getenv's text, which setenv may invalidate. Call this before
    // other threads read the environment.
    if (!root.empty()) setenv(kyn::kDeviceRootEnv, root.c_str(), 1);
    return true;
}

}  // namespace kyn::encode
