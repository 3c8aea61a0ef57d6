// Builds encoder interfaces the way the factory does: a platform repository from files under a
// device root, the interface on the engine the repository names, set up and wrapped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <C2Component.h>
#include <SimpleC2Interface.h>
#include <util/C2InterfaceHelper.h>

#include <testsupport/DeviceRoot.h>

#include "C2KynVencExtRepo.h"
#include "C2KynVencInterface.h"

namespace android::test {

inline std::shared_ptr<C2Component::Traits> MakeTraits(const std::string& name,
                                                       const std::string& mediaType) {
    auto traits = std::make_shared<C2Component::Traits>();
    traits->name = name;
    traits->kind = C2Component::KIND_ENCODER;
    traits->domain = mediaType.find("image/") != std::string::npos ? C2Component::DOMAIN_IMAGE
                                                                   : C2Component::DOMAIN_VIDEO;
    traits->mediaType = mediaType;
    return traits;
}

// A "Video" element of the codec configuration file.
inline std::string VideoEntry(const std::string& name, const std::string& type,
                              const std::string& driverIntf, const std::string& extra = "") {
    return "<Video name=\"" + name + "\" type=\"" + type + "\" driverIntf=\"" + driverIntf +
           "\" " + extra + "/>";
}

class InterfaceFixture {
public:
    using Interface = SimpleC2Interface<C2KynVenc::IntfImpl>;

    // Lays out a codec configuration file holding |entries| ("Video" elements).
    void writeConfig(const std::string& entries) {
        mRoot.writeFile(c2kynvenc::ExtRepo::kCodecConfigPath,
                        "<MediaCodecs><Encoders>" + entries + "</Encoders></MediaCodecs>");
    }

    std::shared_ptr<c2kynvenc::ExtRepo> repo() {
        if (!mRepo) mRepo = std::make_shared<c2kynvenc::ExtRepo>();
        return mRepo;
    }

    // The interface of |name| on the driver interface the repository gives it, not set up.
    std::shared_ptr<C2KynVenc::IntfImpl> make(const std::string& name, const std::string& mediaType) {
        std::string driverIntf;
        repo()->getCodecConfig(name, "driverIntf", driverIntf);
        return std::make_shared<C2KynVenc::IntfImpl>(mReflector, MakeTraits(name, mediaType), repo(),
                                                     driverIntf);
    }

    // The same, set up with no hooks and wrapped; null when the codec did not initialise.
    std::shared_ptr<Interface> wrap(const std::string& name, const std::string& mediaType) {
        std::shared_ptr<C2KynVenc::IntfImpl> impl = make(name, mediaType);
        if (!impl->mCodecInitialized.load()) return nullptr;
        impl->setup(impl, nullptr, nullptr);
        return std::make_shared<Interface>(name.c_str(), 1, impl);
    }

    kyn::test::DeviceRoot& root() { return mRoot; }
    const std::shared_ptr<C2ReflectorHelper>& reflector() const { return mReflector; }

private:
    kyn::test::DeviceRoot mRoot;
    std::shared_ptr<C2ReflectorHelper> mReflector = std::make_shared<C2ReflectorHelper>();
    std::shared_ptr<c2kynvenc::ExtRepo> mRepo;
};

// The supported values of one field of a parameter, as a client asks for them.
inline C2FieldSupportedValues SupportedValues(const C2ComponentInterface& intf,
                                              const C2ParamField& field) {
    std::vector<C2FieldSupportedValuesQuery> queries{
            C2FieldSupportedValuesQuery::Possible(field)};
    intf.querySupportedValues_vb(queries, C2_MAY_BLOCK);
    return queries[0].values;
}

}  // namespace android::test
