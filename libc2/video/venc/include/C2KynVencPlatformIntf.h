#pragma once

#include <memory>
#include <vector>

#include <util/C2InterfaceHelper.h>
#include <vcodec/Config.h>
#include <vcodec/VCodec.h>

#include "C2KynVenc.h"

namespace android {

class C2KynVencIntfImpl;

// The plug-in base of the extension parameters: the parameters it adds to the encoder
// interface, the overrides it applies once the interface is set up, and the way to the
// interface's codec through the facade.
class C2KynVenc::PlatformIntf {
public:
    explicit PlatformIntf(const std::shared_ptr<C2KynVencIntfImpl>& facade);
    // Reconfigures parameters of the encoder interface; called once from its setup.
    virtual void overrideParameters() = 0;
    // The parameters to add to the encoder interface, in the order to add them.
    virtual const std::vector<std::shared_ptr<C2InterfaceHelper::ParamHelper>>&
    getPlatformParameters() const = 0;
    virtual ~PlatformIntf();

    std::weak_ptr<vcodec::VCodec> getVCodec_l();
    std::weak_ptr<vcodec::Config> getConfig_l();

    const std::shared_ptr<C2KynVencIntfImpl>& facade() const { return mIntfImpl; }

protected:
    std::shared_ptr<C2KynVencIntfImpl> mIntfImpl;
};

}  // namespace android
