// The feature factory, its creators, and the base every feature builds on.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <C2Work.h>
#include <testsupport/ScopedProperty.h>

#include "C2KynVencFeatureFactory.h"
#include "features/FrameLvlQpImpl.h"
#include "features/HdrImpl.h"
#include "features/HeifImpl.h"
#include "features/HfvrImpl.h"
#include "features/HighqualityImpl.h"
#include "features/QpmapImpl.h"
#include "features/SmvrImpl.h"
#include "features/SvrImpl.h"
#include "features/VilteImpl.h"
#include "features/WechatImpl.h"
#include "features/WfdImpl.h"

namespace android {
namespace c2kynfeature {
namespace {

using Factory = C2KynVencFeatureFactory;
using Feature = std::shared_ptr<C2KynVenc::FeatureBase>;

// The class comes from T and not from the key, so a test can put any feature under any key. The
// returned creator may be dropped at once, because registration leaves the factory holding it.
template <typename T>
std::shared_ptr<Factory::Creator> Register(const std::shared_ptr<Factory>& factory,
                                           const std::string& key) {
    auto creator = std::make_shared<Factory::CreatorImpl<T>>(factory);
    creator->registerObject(key);
    return creator;
}

TEST(FeatureFactoryTest, CreatorMakesItsFeatureOnceOnDemand) {
    auto factory = std::make_shared<Factory>();
    auto creator = Register<HdrImpl>(factory, kKeyHdr);
    // get() looks without creating, so it stays null until something calls obtain().
    EXPECT_EQ(nullptr, creator->get());
    EXPECT_EQ(nullptr, factory->obtain(kKeyWfd)) << "no creator under that key";

    Feature first = factory->obtain(kKeyHdr);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<HdrImpl>(first));
    // A repeated obtain() through the factory returns the same object that the creator holds, so
    // all users of the key share one feature and its state.
    EXPECT_EQ(first, factory->obtain(kKeyHdr));
    EXPECT_EQ(first, creator->get());

    // A second creator under the key replaces the first, with its own (not yet made) feature.
    auto replacement = Register<WfdImpl>(factory, kKeyHdr);
    // The factory keeps one creator per key, and a later registration takes the slot over instead
    // of being refused.
    EXPECT_EQ(replacement, factory->creators().at(kKeyHdr));
    // The key still says HDR but the result is a WfdImpl, since the factory asks whichever creator
    // now sits under the key and does not interpret the key itself.
    Feature second = factory->obtain(kKeyHdr);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<WfdImpl>(second));
    EXPECT_EQ(first, creator->get()) << "the replaced creator keeps what it made";
}

TEST(FeatureFactoryTest, CreatorsDoNotKeepTheirFactory) {
    auto factory = std::make_shared<Factory>();
    // Built directly instead of through Register, because here registration has to come after the
    // factory is gone.
    auto creator = std::make_shared<Factory::CreatorImpl<SvrImpl>>(factory);
    // The factory holds its creators, so a creator with a strong pointer back would form a cycle
    // and neither would be freed. The weak pointer expires on reset only if the creator added no
    // strong reference.
    std::weak_ptr<Factory> watch = factory;
    factory.reset();
    EXPECT_TRUE(watch.expired());
    creator->registerObject(kKeySvr);  // nothing to register in
    // A creator makes its feature by itself, so it still works once its factory no longer exists.
    EXPECT_NE(nullptr, creator->obtain());
}

TEST(FeatureFactoryTest, AllFeaturesAreVisitedInKeyOrder) {
    auto factory = std::make_shared<Factory>();
    // Registered in the extension's order; the creators are then held by the factory alone.
    Register<SvrImpl>(factory, kKeySvr);
    Register<VilteImpl>(factory, kKeyVilte);
    Register<SmvrImpl>(factory, kKeySmvr);
    Register<HfvrImpl>(factory, kKeyHfvr);
    Register<HdrImpl>(factory, kKeyHdr);
    Register<WfdImpl>(factory, kKeyWfd);
    Register<HeifImpl>(factory, kKeyHeif);
    Register<WechatImpl>(factory, kKeyWechat);
    Register<HighqualityImpl>(factory, kKeyHighquality);
    Register<QpmapImpl>(factory, kKeyQpmap);
    Register<FrameLvlQpImpl>(factory, kKeyFrameLevelQp);

    // Iteration follows the sorted key strings and not the order of registration: frame.level.qp
    // was registered last but comes out first, and svr was registered first but comes out eighth.
    std::vector<std::string> keys;
    for (const auto& entry : factory->creators()) keys.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{
                      "kyn.ext.venc.frame.level.qp", "kyn.ext.venc.hdr", "kyn.ext.venc.heif",
                      "kyn.ext.venc.hfvr", "kyn.ext.venc.highquality", "kyn.ext.venc.qpmap",
                      "kyn.ext.venc.smvr", "kyn.ext.venc.svr", "kyn.ext.venc.vilte",
                      "kyn.ext.venc.wechat", "kyn.ext.venc.wfd"}),
              keys);

    // Each key makes its own class.
    EXPECT_NE(nullptr,
              std::dynamic_pointer_cast<FrameLvlQpImpl>(factory->obtain(kKeyFrameLevelQp)));
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<QpmapImpl>(factory->obtain(kKeyQpmap)));
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<SmvrImpl>(factory->obtain(kKeySmvr)));
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<HfvrImpl>(factory->obtain(kKeyHfvr)));
    // Only what was obtained is live.
    std::vector<std::string> live;
    // Looking with get() matters here, as calling obtain() in this loop would create the missing
    // features and make all eleven live. The result again follows key order, so hfvr comes second
    // although it was obtained last.
    for (const auto& entry : factory->creators()) {
        if (entry.second->get()) live.push_back(entry.first);
    }
    EXPECT_EQ((std::vector<std::string>{kKeyFrameLevelQp, kKeyHfvr, kKeyQpmap, kKeySmvr}), live);
}

TEST(FeatureFactoryTest, BaseOperationsLeaveTheWorkAlone) {
    using Data = Mutexed<C2KynComponent::ComponentData>;
    Data data;
    Data::Locked(data)->setWorkflow({"preprocess", "process"});
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.timestamp = 33;
    // An error code is set beforehand so that a hook which writes any other result, even C2_OK, is
    // noticed.
    work->result = C2_BAD_VALUE;

    VilteImpl feature;
    {
        // The inner scope releases the lock before the workflow is read again below. The mutex is
        // not recursive, so holding it until then would deadlock.
        Data::Locked locked(data);
        EXPECT_EQ(C2_OK, feature.onInit(locked));
    }
    // The hooks run without any codec buffer, so the base versions must accept null for everything
    // but the work.
    feature.preprocess(work, nullptr);
    feature.process(work, nullptr, nullptr);
    feature.postprocess(work, nullptr);
    feature.postprocessAsyncS1(work, nullptr);
    feature.postprocessAsyncS2(work, nullptr);
    EXPECT_EQ(C2_BAD_VALUE, work->result);
    EXPECT_EQ(33u, work->input.ordinal.timestamp.peeku());
    EXPECT_TRUE(work->input.buffers.empty());
    EXPECT_EQ((std::vector<std::string>{"preprocess", "process"}), Data::Locked(data)->workflow());
    // setIntf was never called on this feature, so it has no interface to return.
    EXPECT_EQ(nullptr, feature.intf());
}

TEST(FeatureFactoryTest, LogLevelFollowsBuildTypeAndProperty) {
    // A numeric log property wins whatever the build type: user with 0 gives 0 and eng with 3
    // gives 3. Without it, user and userdebug give 1, while eng and an unset build type give 2.
    // Text that is not a number, such as verbose, counts as 0.
    struct Case {
        const char* buildType;  // null: unset
        const char* property;   // null: unset
        int32_t expected;
    } cases[] = {
            {"userdebug", nullptr, 1}, {"user", nullptr, 1}, {"eng", nullptr, 2},
            {nullptr, nullptr, 2},     {"user", "0", 0},     {"eng", "3", 3},
            {"user", "verbose", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.buildType ? c.buildType : "(unset)") + " / " +
                     (c.property ? c.property : "(unset)"));
        kyn::test::ScopedProperty build("ro.build.type", c.buildType ? c.buildType : "");
        kyn::test::ScopedProperty level("vendor.kyn.c2.enable.feature.log",
                                        c.property ? c.property : "");
        EXPECT_EQ(c.expected, EnableMoreLog("1"));
        EXPECT_EQ(c.expected, WechatImpl().logLevel()) << "read when a feature is made";
    }
}

}  // namespace
}  // namespace c2kynfeature
}  // namespace android
