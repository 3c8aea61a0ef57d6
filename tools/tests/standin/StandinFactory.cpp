/*
 * Builds a component name once from the media type, then makes encoder components and standalone
 * interfaces under that name. Both calls create a fresh StandinInterface over the component
 * store's reflector, so a setting made on one object does not reach another. The results carry the
 * caller's deleter.
 */
#include "StandinFactory.h"

#include "StandinComponent.h"
#include "StandinInterface.h"

#include <C2KynComponentStore.h>

namespace kyn::standin {
namespace {

std::shared_ptr<C2ReflectorHelper> StoreReflector() {
    return std::static_pointer_cast<C2ReflectorHelper>(
            android::GetCodec2KynComponentStore()->getParamReflector());
}

}  // namespace

StandinFactory::StandinFactory(std::string mediaType, enccore::Codec codec, bool secure)
    : mMediaType(std::move(mediaType)), mCodec(codec) {
    // Reads the member because the parameter has been moved from. "video/avc" with secure set
    // gives "c2.kyn.standin.avc.encoder.secure"; without a slash, npos + 1 wraps to 0 and the
    // whole string is used.
    const size_t slash = mMediaType.find('/');
    mName = "c2.kyn.standin." + mMediaType.substr(slash + 1) + ".encoder" +
            (secure ? ".secure" : "");
}

c2_status_t StandinFactory::createComponent(c2_node_id_t id,
                                            std::shared_ptr<C2Component>* const component,
                                            ComponentDeleter deleter) {
    auto interface = std::make_shared<StandinInterface>(StoreReflector(), mName, mMediaType);
    *component = std::shared_ptr<C2Component>(new StandinComponent(id, mCodec, interface), deleter);
    return C2_OK;
}

c2_status_t StandinFactory::createInterface(c2_node_id_t id,
                                            std::shared_ptr<C2ComponentInterface>* const interface,
                                            InterfaceDeleter deleter) {
    auto impl = std::make_shared<StandinInterface>(StoreReflector(), mName, mMediaType);
    *interface = std::shared_ptr<C2ComponentInterface>(
            new android::SimpleC2Interface<StandinInterface>(mName.c_str(), id, impl), deleter);
    return C2_OK;
}

}  // namespace kyn::standin
