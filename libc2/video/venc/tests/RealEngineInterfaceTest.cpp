// Encoder interfaces made from the sample platform files on the real engines: the V4L2 engine on
// the stand-in kernel driver and the proprietary engine on the stand-in driver library.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "C2KynVencExtIntfImpl.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

// One lookup request. The media type and the secure flag together pick the component name and the
// driver interface from the repository.
struct Component {
    const char* mediaType;
    bool secure;
};

// Only the AVC and HEVC types appear with the secure flag set. The rows must between them reach
// both engines, since the first test checks the set of driver interfaces it collected.
const Component kComponents[] = {
        {"video/avc", false},
        {"video/avc", true},
        {"video/hevc", false},
        {"video/hevc", true},
        {"video/mp4v-es", false},
        {"video/3gpp", false},
        {"image/vnd.android.heic", false},
};

class RealEngineInterfaceTest : public ::testing::Test, public InterfaceFixture {
protected:
    // Runs before each test body, so the platform files are in place before makeComponent asks the
    // repository for a name.
    void SetUp() override { layOutSamplePlatform(KYN_ETC_DIR, VCENGINE_PATH); }

    // The sample component serving |c|, made and set up as the factory does.
    std::shared_ptr<Interface> makeComponent(const Component& c, std::string* name,
                                             std::string* driverIntf) {
        // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed
        // lookup therefore marks the test as failed, but the function still goes on to wrap
        // whatever |name| holds.
        EXPECT_EQ(repo()->getSupportedName(c.mediaType, *name, c.secure), C2_OK);
        EXPECT_EQ(repo()->getSupportedDriverInterface(c.mediaType, *driverIntf, c.secure), C2_OK);
        return wrap(*name, c.mediaType);
    }
};

TEST_F(RealEngineInterfaceTest, EverySampleComponentGetsAnInterfaceOnItsEngine) {
    std::set<std::string> engines;
    for (const Component& c : kComponents) {
        std::string name, driverIntf;
        std::shared_ptr<Interface> intf = makeComponent(c, &name, &driverIntf);
        // The trace can start only here because makeComponent fills in |name|.
        SCOPED_TRACE(name);
        // Stops the whole test, not just this component, because the lines below dereference the
        // interface.
        ASSERT_NE(intf, nullptr);
        const std::shared_ptr<C2KynVenc::IntfImpl>& impl = intf->getImpl();
        ASSERT_NE(impl->mVCodec->getEngine(), nullptr);
        engines.insert(driverIntf);
        EXPECT_EQ(impl->mIsProprietary, driverIntf == "proprietary");
        EXPECT_FALSE(impl->mSupportedInputFormats.empty());
        EXPECT_NE(impl->mConfig, nullptr);
        // The cast has no run-time check, so it relies on the platform interface being an
        // ExtIntfImpl for these components.
        auto* ext = static_cast<c2kynvenc::ExtIntfImpl*>(impl->mPlatformIntf.get());
        // The 12 matches the number of "kyn.ext." names in kEncoderKeys, so a new extension
        // parameter touches both places.
        EXPECT_EQ(ext->getPlatformParameters().size(), c.secure ? 13u : 12u);
    }
    // Fails if the platform files send every component to one engine, which the checks inside the
    // loop would not notice.
    EXPECT_EQ(engines, (std::set<std::string>{"v4l2", "proprietary"}));
}

// Names that must be present on secure and non-secure components alike. "algo.secure-mode" is left
// out because it depends on the component and has its own check. A parameter missing from this
// list does not fail the test.
const char* const kEncoderKeys[] = {
        "input.buffers.usage",
        "component.attributes",
        "kyn.intfimpl.thiz",
        "kyn.venc.rotation.config",
        "raw.size",
        "coding.gop",
        "input.delay",
        "coded.frame-rate",
        "algo.delay",
        "coded.bitrate",
        "coding.intra-refresh",
        "coded.pl",
        "coding.request-sync-frame",
        "coding.sync-frame-interval",
        "raw.pixel-format",
        "kyn.venc.force.pixel.format",
        "algo.bitrate-mode",
        "algo.quality",
        "kyn.output.buffer.alloc.config",
        "kyn.venc.output.stream.info",
        "input.time-stretch",
        "algo.rate",
        "algo.priority",
        "raw.color",
        "coded.vui.color",
        "output.buffers.prepend-header",
        "coded.tile-layout",
        "coding.temporal-layering",
        "kyn.venc.input.max.reference.count",
        "kyn.venc.dynamic.refp.frame",
        "kyn.venc.qpdelta",
        "kyn.venc.dynamic.qpbound",
        "kyn.venc.adaptive.resolution",
        "coding.qp",
        "kyn.ext.intfimpl.thiz",
        "kyn.ext.venc.svr",
        "kyn.ext.venc.vilte",
        "kyn.ext.venc.smvr",
        "kyn.ext.venc.hfvr",
        "kyn.ext.venc.hdr",
        "kyn.ext.venc.wfd",
        "kyn.ext.venc.heif",
        "kyn.ext.venc.wechat",
        "kyn.ext.venc.highquality",
        "kyn.ext.venc.qpmap",
        "kyn.ext.venc.frame.level.qp",
};

TEST_F(RealEngineInterfaceTest, EveryParameterAnswersQueryAndConfig) {
    for (const Component& c : kComponents) {
        std::string name, driverIntf;
        std::shared_ptr<Interface> intf = makeComponent(c, &name, &driverIntf);
        SCOPED_TRACE(name);
        ASSERT_NE(intf, nullptr);
        std::vector<std::shared_ptr<C2ParamDescriptor>> params;
        ASSERT_EQ(intf->querySupportedParams_nb(&params), C2_OK);
        // A set drops repeated names, so the counts below can be 0 or 1 and show presence, not
        // uniqueness.
        std::set<std::string> keys;
        for (const auto& param : params) keys.insert(param->name());
        for (const char* key : kEncoderKeys) EXPECT_EQ(keys.count(key), 1u) << key;
        EXPECT_EQ(keys.count("algo.secure-mode"), c.secure ? 1u : 0u);

        // Walks what the interface reports, not kEncoderKeys, so a newly added parameter is
        // exercised without editing the list.
        for (const auto& param : params) {
            SCOPED_TRACE(param->name());
            std::vector<std::unique_ptr<C2Param>> values;
            // The first, empty list would hold caller-owned parameters to fill. Asking by index
            // makes the interface allocate the value and append it to |values|.
            ASSERT_EQ(intf->query_vb({}, {param->index()}, C2_MAY_BLOCK, &values), C2_OK);
            ASSERT_EQ(values.size(), 1u);
            ASSERT_NE(values[0], nullptr);
            // Writing the current value back: accepted, or refused for what clients cannot write.
            std::unique_ptr<C2Param> before = C2Param::Copy(*values[0]);
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            const c2_status_t status = intf->config_vb({values[0].get()}, C2_MAY_BLOCK, &failures);
            if (param->isReadOnly()) {
                // Accepts any error code, as the rule tested is the refusal and not its reason.
                EXPECT_NE(status, C2_OK);
                std::vector<std::unique_ptr<C2Param>> after;
                ASSERT_EQ(intf->query_vb({}, {param->index()}, C2_MAY_BLOCK, &after), C2_OK);
                // Compares with the copy because config_vb received a writable pointer to
                // values[0] and may have changed it.
                EXPECT_TRUE(*after[0] == *before);
            } else {
                EXPECT_EQ(status, C2_OK);
                EXPECT_TRUE(failures.empty());
            }
        }
    }
}

}  // namespace
}  // namespace android::test
