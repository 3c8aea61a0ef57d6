/*
 * Builds a device root holding the config files and the engine, loads the product library against
 * it, and gives tests its symbols and factories. The files and the environment variable are set up
 * before dlopen, so code that runs on loading already finds them.
 */
#include <testsupport/ProductLibrary.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include <devpath/DevicePath.h>

namespace kyn::test {

ProductLibrary& ProductLibrary::get(const Files& files, Root root) {
    // The first call decides: later arguments are ignored. The object is never deleted, so the
    // library stays loaded until the process ends.
    static ProductLibrary* library = new ProductLibrary(files, root);
    return *library;
}

ProductLibrary::ProductLibrary(const Files& files, Root root) {
    // Removes a value inherited from the shell.
    if (root == Root::kSetterOnly) unsetenv(kyn::kDeviceRootEnv);
    mRoot = std::make_unique<DeviceRoot>();
    std::ifstream sample(files.etcDir + "/kyn_platform_codecs_config.xml");
    std::stringstream text;
    text << sample.rdbuf();
    mSampleConfig = text.str();
    mRoot->writeFile(kConfigPath, mSampleConfig);
    mRoot->copyFile(files.etcDir + "/kyn_platform_codecs_whitelist.xml", kWhitelistPath);
    mRoot->copyFile(files.engine, kEnginePath);
    if (root == Root::kEnvironmentToo) setenv(kyn::kDeviceRootEnv, mRoot->root().c_str(), 1);
    mHandle = dlopen(files.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) mLoadError = dlerror();
}

void* ProductLibrary::symbol(const std::string& name) const {
    return mHandle ? dlsym(mHandle, name.c_str()) : nullptr;
}

void ProductLibrary::setDriverInterface(const std::string& name, const std::string& driverIntf) {
    // Starts from the sample each time, so changes do not add up: setting A and then B leaves only
    // B changed.
    std::string config = mSampleConfig;
    const size_t entry = config.find("name=\"" + name + "\"");
    const std::string key = "driverIntf=\"";
    // A failed search passes npos along to end, and the config is then written unchanged.
    const size_t value = entry == std::string::npos ? entry : config.find(key, entry);
    const size_t end = value == std::string::npos ? value : config.find('"', value + key.size());
    if (end != std::string::npos) {
        // Replaces only the text between the quotes; the key is 12 characters long, including its
        // opening quote.
        config.replace(value + key.size(), end - value - key.size(), driverIntf);
    }
    mRoot->writeFile(kConfigPath, config);
}

void ProductLibrary::restoreConfig() { mRoot->writeFile(kConfigPath, mSampleConfig); }

std::string DestroyTwin(const std::string& create) {
    // Turns CreateFoo into DestroyFoo. The prefix is cut by length and not checked.
    return "Destroy" + create.substr(strlen("Create"));
}

ScopedFactory::ScopedFactory(const ProductLibrary& library, const std::string& create)
    : mLibrary(library), mCreate(create) {
    auto make =
            reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(library.symbol(create));
    if (make != nullptr) mFactory = make();
}

ScopedFactory::~ScopedFactory() {
    if (mFactory == nullptr) return;
    // The library that made the factory also destroys it, through the matching symbol.
    auto destroy = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(
            mLibrary.symbol(DestroyTwin(mCreate)));
    if (destroy != nullptr) destroy(mFactory);
}

}  // namespace kyn::test
