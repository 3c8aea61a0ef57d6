// An encoder interface on the test engine with its extension parameters, and the platform
// extension over them, as the component makes it.
#pragma once

#include <memory>
#include <string>

#include <C2PlatformSupport.h>
#include <cutils/properties.h>
#include <grmeta/grmeta_testing.h>
#include <memorystandin/MemoryStandIn.h>

#include "C2KynVencExtImpl.h"
#include "C2KynVencExtIntfImpl.h"
#include "InterfaceFixture.h"

namespace android::test {

constexpr const char* kPlainName = "c2.kyn.avc.encoder";
constexpr const char* kSecureName = "c2.kyn.avc.encoder.secure";

class ExtFixture : public InterfaceFixture {
public:
    ExtFixture() {
        ResetCodec2BlockPoolsForTesting();
        kyn::grmeta::Reset();
        kyn::memory::Reset();
        property_set("vendor.kyn.c2.venc.debug.buffer", "0");
        property_set("vendor.kyn.c2.venc.wechat.recording", "0");
    }
    ~ExtFixture() {
        ResetCodec2BlockPoolsForTesting();
        kyn::grmeta::Reset();
        kyn::memory::Reset();
    }

    // Lays out the codec configuration (with |extra| elements) and the white-list.
    void writePlatformFiles(const std::string& extra = "", const std::string& apps = "") {
        writeConfig(VideoEntry(kPlainName, kAvc, "v4l2") + VideoEntry(kSecureName, kAvc, "v4l2") +
                    extra);
        root().writeFile(c2kynvenc::ExtRepo::kWhitelistPath,
                         "<Whitelist><Encoders>" + apps + "</Encoders></Whitelist>");
    }

    // The interface of |name| and the extension over its extension parameters.
    void build(const char* name = kPlainName) {
        mIntf = wrapOn(MakeCapabilities({{5, 0x23}}, Record()), name, kAvc);
        ASSERT_NE(mIntf, nullptr);
        mExtIntf =
                std::static_pointer_cast<c2kynvenc::ExtIntfImpl>(mIntf->getImpl()->mPlatformIntf);
        ASSERT_NE(mExtIntf, nullptr);
        mExt = std::make_shared<c2kynvenc::ExtImpl>(std::make_shared<c2kynvenc::ExtParam>(),
                                                    mExtIntf, MakeTraits(name, kAvc));
    }

    // Runs the extension's init hook as the component does at start.
    void init() {
        Mutexed<C2KynComponent::ComponentData> data;
        Mutexed<C2KynComponent::ComponentData>::Locked locked(data);
        mExt->onInit(locked);
    }

    std::shared_ptr<Interface> mIntf;
    std::shared_ptr<c2kynvenc::ExtIntfImpl> mExtIntf;
    std::shared_ptr<c2kynvenc::ExtImpl> mExt;
};

}  // namespace android::test
