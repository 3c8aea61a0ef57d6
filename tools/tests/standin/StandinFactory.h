// The stand-in's factory of one media type: interfaces and components of one encoder.
#pragma once

#include <enccore/Encoder.h>

#include <C2Component.h>

#include <string>

namespace kyn::standin {

class StandinFactory : public C2ComponentFactory {
public:
    StandinFactory(std::string mediaType, enccore::Codec codec, bool secure);

    c2_status_t createComponent(c2_node_id_t id, std::shared_ptr<C2Component>* const component,
                                ComponentDeleter deleter) override;
    c2_status_t createInterface(c2_node_id_t id,
                                std::shared_ptr<C2ComponentInterface>* const interface,
                                InterfaceDeleter deleter) override;

private:
    std::string mMediaType;
    std::string mName;
    enccore::Codec mCodec;
};

}  // namespace kyn::standin
