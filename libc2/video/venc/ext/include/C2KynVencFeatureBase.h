#pragma once

// What the platform extension requires of an encoder feature. The extension creates a feature
// the first time its switch is on at start-up, hands it the extension parameters, runs its
// onInit on every start and then calls it from its own hooks; every operation of the base does
// nothing.

#include <stdint.h>

#include <memory>

#include <C2.h>
#include <C2KynComponent.h>
#include <media/stagefright/foundation/Mutexed.h>

#include "C2KynVenc.h"

class C2BlockPool;
struct C2Work;

namespace vcodec {
class Buffer;
}

namespace android {

namespace c2kynfeature {

// Verbosity of the features ("vendor.kyn.c2.enable.feature.log"): read with |defaultValue| on
// "user" and "userdebug" builds and with "2" on every other build type; 0 for text that is not
// a number.
int32_t EnableMoreLog(const char* defaultValue);

}  // namespace c2kynfeature

class C2KynVenc::FeatureBase {
public:
    FeatureBase();
    virtual ~FeatureBase();
    FeatureBase(const FeatureBase&) = delete;
    FeatureBase& operator=(const FeatureBase&) = delete;

    // At every start, on the main loop, with the component's workflow data locked (a feature
    // that needs the post-process stage adds it there).
    virtual c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data);
    // On the main loop, for each codec buffer about to be enqueued.
    virtual void process(const std::unique_ptr<C2Work>& work,
                         const std::shared_ptr<C2BlockPool>& pool,
                         const std::shared_ptr<vcodec::Buffer>& buffer);
    // On the pre-process loop, for each work with an input buffer, before colour conversion.
    virtual void preprocess(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& pool);
    // On the post-process loop, for works whose workflow holds "postprocess".
    virtual void postprocess(const std::unique_ptr<C2Work>& work,
                             const std::shared_ptr<C2BlockPool>& pool);
    virtual void postprocessAsyncS1(const std::unique_ptr<C2Work>& work,
                                    const std::shared_ptr<C2BlockPool>& pool);
    virtual void postprocessAsyncS2(const std::unique_ptr<C2Work>& work,
                                    const std::shared_ptr<C2BlockPool>& pool);

    // The extension parameters, set by the extension before the first onInit.
    void setIntf(const std::shared_ptr<C2KynVenc::PlatformIntf>& intf) { mIntf = intf; }
    const std::shared_ptr<C2KynVenc::PlatformIntf>& intf() const { return mIntf; }
    int32_t logLevel() const { return mLogLevel; }

protected:
    int32_t mLogLevel;
    std::shared_ptr<C2KynVenc::PlatformIntf> mIntf;
};

}  // namespace android
