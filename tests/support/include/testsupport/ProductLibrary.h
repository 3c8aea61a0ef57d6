// The product library as the vendor component store has it: one device root holding the
// platform's codec files and the driver library's stand-in, and one load of the library by name,
// never undone (the library reads the root once, and the process-wide objects it keeps would only
// look leaked). For test and benchmark programs that reach the product as a client does.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include <C2Component.h>
#include <testsupport/DeviceRoot.h>

namespace kyn::test {

class ProductLibrary {
public:
    static constexpr const char* kConfigPath = "/vendor/etc/kyn_platform_codecs_config.xml";
    static constexpr const char* kWhitelistPath = "/vendor/etc/kyn_platform_codecs_whitelist.xml";
    static constexpr const char* kEnginePath = "/vendor/lib64/libvcengine.so";

    // Where the program's pieces are on the host.
    struct Files {
        std::string library;  // the product library
        std::string etcDir;   // the sample platform files
        std::string engine;   // the driver library's stand-in
    };
    // How the library learns the device root: also through the environment, as a host tool
    // started by a script does, or only through the program's own setter.
    enum class Root { kEnvironmentToo, kSetterOnly };

    // Lays the root out and loads the library the first time; later calls return that load.
    static ProductLibrary& get(const Files& files, Root root = Root::kEnvironmentToo);

    void* handle() const { return mHandle; }
    const std::string& loadError() const { return mLoadError; }
    DeviceRoot& root() { return *mRoot; }
    // The symbol |name| of the library, or null.
    void* symbol(const std::string& name) const;

    // Rewrites the root's codec configuration (read by every factory when it is made) with the
    // component |name| on the driver interface |driverIntf|; the sample file's otherwise.
    void setDriverInterface(const std::string& name, const std::string& driverIntf);
    // The sample configuration again.
    void restoreConfig();

private:
    ProductLibrary(const Files& files, Root root);

    std::unique_ptr<DeviceRoot> mRoot;
    std::string mSampleConfig;
    void* mHandle = nullptr;
    std::string mLoadError;
};

// "CreateCodec2AvcFactory" -> "DestroyCodec2AvcFactory".
std::string DestroyTwin(const std::string& create);

// A factory made by one of the library's creation functions and destroyed by its twin.
class ScopedFactory {
public:
    ScopedFactory(const ProductLibrary& library, const std::string& create);
    ~ScopedFactory();
    ScopedFactory(const ScopedFactory&) = delete;
    ScopedFactory& operator=(const ScopedFactory&) = delete;

    C2ComponentFactory* get() const { return mFactory; }
    C2ComponentFactory* operator->() const { return mFactory; }

private:
    const ProductLibrary& mLibrary;
    std::string mCreate;
    C2ComponentFactory* mFactory = nullptr;
};

}  // namespace kyn::test
