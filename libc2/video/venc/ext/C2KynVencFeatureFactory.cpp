/*
 * Maps string keys to creators and obtains features through them; an unknown key gives null.
 */
#include "C2KynVencFeatureFactory.h"

#include <utility>

#include "C2KynVencFeatureBase.h"

namespace android {

void C2KynVencFeatureFactory::Creator::registerObject(const std::string& key) {
    // The creator holds its factory weakly, so once the factory is gone, registering does nothing.
    if (std::shared_ptr<C2KynVencFeatureFactory> factory = mFactory.lock()) {
        factory->registerObject(key, shared_from_this());
    }
}

void C2KynVencFeatureFactory::registerObject(const std::string& key,
                                             std::shared_ptr<Creator> creator) {
    // Registering a key again replaces its earlier creator.
    mCreators[key] = std::move(creator);
}

std::shared_ptr<C2KynVenc::FeatureBase> C2KynVencFeatureFactory::obtain(const std::string& key) {
    auto it = mCreators.find(key);
    if (it == mCreators.end() || !it->second) return nullptr;
    return it->second->obtain();
}

}  // namespace android
