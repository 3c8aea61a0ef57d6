// The encoder factory: which component it serves, and the instance registry it shares with every
// other factory of the process. Interfaces run on the test engine.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <testengine/TestEngine.h>
#include <testsupport/DeviceRoot.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

#include "C2KynVencExtRepo.h"
#include "C2KynVencFactory.h"

namespace android {
namespace {

using Boost = std::tuple<bool, uint32_t, std::string, std::string>;
using Interfaces = std::vector<std::shared_ptr<C2ComponentInterface>>;

// Every call of the process's CPU-boost function. The registry keeps the first function it is
// given for the life of the process, so one recorder serves all tests.
std::mutex gBoostLock;
std::vector<Boost> gBoosts;

// Moving the vector out leaves gBoosts empty, so a result holds just the calls since the last
// take. SetUp uses that to clear the record.
std::vector<Boost> TakeBoosts() {
    std::lock_guard<std::mutex> guard(gBoostLock);
    return std::move(gBoosts);
}

// name goes first because ExtRepo keys an entry by its first attribute; extra is further attribute
// text inside the same tag.
std::string Video(const std::string& name, const std::string& type, const std::string& extra) {
    return "<Video name=\"" + name + "\" type=\"" + type + "\" driverIntf=\"v4l2\" " + extra + "/>";
}

class FactoryTest : public ::testing::Test {
protected:
    // Runs before the first SetUp, when there is no mRoot yet, so it needs a root of its own with
    // a config in it.
    static void SetUpTestSuite() {
        kyn::test::DeviceRoot root;
        WriteConfig(root, "");
        // The init factory hands the registry its CPU-boost function, once for the process.
        C2KynVencFactory init("video/avc", false, true,
                              [](bool up, uint32_t total, std::string cluster, std::string freq) {
                                  std::lock_guard<std::mutex> guard(gBoostLock);
                                  gBoosts.emplace_back(up, total, cluster, freq);
                                  return 0u;
                              });
    }

    // Interfaces left in a test's vectors go away when its body ends and report falling totals, so
    // the record is cleared before the next test.
    void SetUp() override {
        WriteConfig(mRoot, "");
        TakeBoosts();
    }

    // AVC has no maxConcurrentInstances and gets the default limit, 10 as the tests show, while
    // HEVC has 3. extra goes in after these entries, so an entry repeated there would replace the
    // earlier one.
    static void WriteConfig(const kyn::test::DeviceRoot& root, const std::string& extra) {
        root.writeFile(
                c2kynvenc::ExtRepo::kCodecConfigPath,
                "<MediaCodecs><Encoders>" + Video("c2.kyn.avc.encoder", "video/avc", "") +
                        Video("c2.kyn.avc.encoder.secure", "video/avc", "") +
                        Video("c2.kyn.hevc.encoder", "video/hevc", "maxConcurrentInstances=\"3\"") +
                        Video("c2.kyn.hevc.encoder.secure", "video/hevc", "") +
                        "<Video name=\"cpu.boost.multiple.instances\" cluster=\"1\" "
                        "minFrequency=\"1200000\"/>" +
                        extra + "</Encoders></MediaCodecs>");
    }

    // The caller's vector holds the interface because an instance counts for as long as it lives;
    // dropping it here would free its slot at once. When no interface comes back, nothing is
    // added.
    static c2_status_t Create(C2KynVencFactory& factory, Interfaces& out) {
        std::shared_ptr<C2ComponentInterface> intf;
        c2_status_t status = factory.createInterface(0, &intf);
        if (intf) out.push_back(intf);
        return status;
    }

    kyn::test::DeviceRoot mRoot;
};

TEST_F(FactoryTest, FactoryThatServesNothingRefusesQuietly) {
    // With the property at 0 the secure AVC entry is refused although it is in the config. The
    // other two cases fail because no entry has their media type.
    kyn::test::ScopedProperty secureVideo("ro.vendor.kyn_sec_video_path_support", "0");
    struct Case {
        const char* mediaType;
        bool secure;
    } cases[] = {{"video/avc", true}, {"video/mp4v-es", false}, {"image/vnd.android.heic", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mediaType) + (c.secure ? " secure" : ""));
        C2KynVencFactory factory(c.mediaType, c.secure, false, nullptr);
        kyn::test::LogCapture log;
        std::shared_ptr<C2ComponentInterface> intf;
        std::shared_ptr<C2Component> component;
        EXPECT_EQ(C2_NOT_FOUND, factory.createInterface(0, &intf));
        EXPECT_EQ(C2_NOT_FOUND, factory.createComponent(0, &component));
        EXPECT_EQ(nullptr, intf);
        EXPECT_EQ(nullptr, component);
        // An empty text matches any line of the tag, so this asserts that refusing logged nothing
        // there.
        EXPECT_TRUE(log.find("", "C2KynVenc").empty());
    }
}

TEST_F(FactoryTest, PerNameLimitCountsLiveInstances) {
    C2KynVencFactory factory("video/avc", false, false, nullptr);
    Interfaces live;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(C2_OK, Create(factory, live)) << i;
    {
        kyn::test::LogCapture log;
        EXPECT_EQ(C2_NO_MEMORY, Create(factory, live)) << "the eleventh of one name";
        EXPECT_TRUE(log.contains("Max number of instances reached to 10(c2.kyn.avc.encoder)"));
    }
    // Another name has its own count, and its own configured limit.
    C2KynVencFactory hevc("video/hevc", false, false, nullptr);
    Interfaces other;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(C2_OK, Create(hevc, other));
    EXPECT_EQ(C2_NO_MEMORY, Create(hevc, other));

    live.pop_back();  // a destroyed interface frees its slot
    EXPECT_EQ(C2_OK, Create(factory, live));
    EXPECT_EQ(C2_NO_MEMORY, Create(factory, live));
}

TEST_F(FactoryTest, CpuBoostIsToldTheRunningTotal) {
    C2KynVencFactory avc("video/avc", false, false, nullptr);
    C2KynVencFactory hevc("video/hevc", false, false, nullptr);
    Interfaces live;
    ASSERT_EQ(C2_OK, Create(avc, live));
    ASSERT_EQ(C2_OK, Create(hevc, live));
    ASSERT_EQ(C2_OK, Create(avc, live));
    // The totals count both codecs together: three creations give 1, 2, 3, the erase gives 2 and
    // the clear 1 and 0. The flag is true on the way down as well, so the total is what shows the
    // direction.
    live.erase(live.begin());
    live.clear();
    const std::string cluster = "1", frequency = "1200000";
    EXPECT_EQ((std::vector<Boost>{{true, 1, cluster, frequency},
                                  {true, 2, cluster, frequency},
                                  {true, 3, cluster, frequency},
                                  {true, 2, cluster, frequency},
                                  {true, 1, cluster, frequency},
                                  {true, 0, cluster, frequency}}),
              TakeBoosts());
}

TEST_F(FactoryTest, CodecThatFailsGivesTheCountsBack) {
    C2KynVencFactory factory("video/hevc", false, false, nullptr);
    kyn::test::TestEngine::Options failing;
    failing.initializeResult = 1;
    // Affects the next creation alone, as those further down succeed. The nonzero result makes the
    // codec fail after the instance was counted, which is why the last total reported must be back
    // at 0.
    kyn::test::TestEngine::setNextOptions(failing);
    Interfaces live;
    EXPECT_EQ(C2_NOT_FOUND, Create(factory, live));
    EXPECT_TRUE(live.empty());
    // Up and down again; then the whole limit of 3 is still there.
    EXPECT_EQ(std::get<1>(TakeBoosts().back()), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(C2_OK, Create(factory, live));
    EXPECT_EQ(C2_NO_MEMORY, Create(factory, live));
}

TEST_F(FactoryTest, SecureLimitHoldsAcrossNamesAndConcurrentCreations) {
    // This entry has no media type; it sets the limit of 2 shared by the secure instances of both
    // codecs. One AVC and one HEVC use it up, while each name stands at 1 in its own count.
    WriteConfig(mRoot, "<Video name=\"c2.kyn.encoder.secure\" maxConcurrentInstances=\"2\"/>");
    kyn::test::ScopedProperty secureVideo("ro.vendor.kyn_sec_video_path_support", "1");
    C2KynVencFactory avc("video/avc", true, false, nullptr);
    C2KynVencFactory hevc("video/hevc", true, false, nullptr);
    C2KynVencFactory plain("video/avc", false, false, nullptr);

    Interfaces live;
    ASSERT_EQ(C2_OK, Create(avc, live));
    ASSERT_EQ(C2_OK, Create(hevc, live));
    {
        kyn::test::LogCapture log;
        EXPECT_EQ(C2_NO_MEMORY, Create(avc, live)) << "the name's own count is below its limit";
        EXPECT_TRUE(log.contains("Max number of secure instances reached to 2"));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(C2_OK, Create(plain, live)) << "not held to it";
    // The rounds need both secure slots free to start with. Their vectors are local to the loop
    // body, so the interfaces go and the slots return before the next round.
    live.clear();

    // Creations racing on two threads never pass the limit together.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> created{0};
        Interfaces a, b, c;
        std::thread first([&] { created += Create(avc, a) == C2_OK; });
        std::thread second([&] { created += Create(hevc, b) == C2_OK; });
        std::thread third([&] { created += Create(avc, c) == C2_OK; });
        first.join();
        second.join();
        third.join();
        // Three tries for two slots must end at exactly 2: a third success would break the limit,
        // and fewer would mean that a try was refused while a slot was free.
        ASSERT_EQ(2, created.load()) << "round " << round;
    }
}

TEST_F(FactoryTest, InitFactoryCountsNoInterface) {
    C2KynVencFactory init("video/hevc", false, true, nullptr);
    Interfaces live;
    // Five is above the limit of 3 for this name, so success shows that these interfaces are not
    // counted.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(C2_OK, Create(init, live));
    EXPECT_TRUE(TakeBoosts().empty());
    EXPECT_EQ(C2_OK, Create(init, live));
    // The ordinary factory of the same name still has its whole limit.
    C2KynVencFactory hevc("video/hevc", false, false, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(C2_OK, Create(hevc, live));
}

TEST_F(FactoryTest, TraitsOfTheServedComponent) {
    C2KynVencFactory factory("video/hevc", false, false, nullptr);
    std::shared_ptr<C2ComponentInterface> intf;
    // The id is passed through unchanged, and with secure false the name is that of the plain HEVC
    // entry, not the .secure one of the same type.
    ASSERT_EQ(C2_OK, factory.createInterface(42, &intf));
    EXPECT_EQ("c2.kyn.hevc.encoder", intf->getName());
    EXPECT_EQ(42u, intf->getId());
}

}  // namespace
}  // namespace android
