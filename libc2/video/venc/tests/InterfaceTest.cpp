// The encoder interface on the test engine: the codec it opens, what it takes from the engine's
// capabilities and the platform repository, the interfaces it refuses, its hooks and its facade;
// and the init factory's interface.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testengine/TestEngine.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

#include "C2KynVencInitInterface.h"
#include "C2KynVencIntfImpl.h"
#include "C2KynVencPlatformIntf.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

using kyn::test::TestEngine;

// Each test writes a codec configuration file, where needed queues capabilities or a failure for
// the engine, builds an interface and compares its parameters, fields and engine record with a
// table. The order matters: the file and the queued options have to be in place before the
// interface is built, because the constructor opens the codec and takes its settings. A fixture
// keeps one repository after first use, so tests that change the file per case make a fresh
// fixture in the loop. The engine's lookups are static and shared between tests, so they are
// cleared wherever an exact list is compared.
bool HasParam(const C2ComponentInterface& intf, uint32_t index) {
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    intf.querySupportedParams_nb(&params);
    for (auto& param : params) {
        if (uint32_t(param->index()) == index) return true;
    }
    return false;
}

// Inherits the fixture, so a test that needs one configuration file can call writeConfig, make and
// wrap directly.
class InterfaceTest : public ::testing::Test, public InterfaceFixture {
protected:
    // Lookups outlive a test, and names left by an earlier one would break the checks for an exact
    // list or an empty one.
    void SetUp() override { TestEngine::clearLookups(); }
};

TEST_F(InterfaceTest, OpensTheCodecNamedAfterTheComponentAndItsDriverInterface) {
    // The third row separates two decisions: "proprietary2" is still answered by the proprietary
    // creation function, yet the interface must not count as proprietary. Choosing the function
    // and setting the flag therefore cannot share one comparison.
    struct Case {
        const char* driverIntf;
        const char* engine;  // the creation function that answered
        bool proprietary;
    } cases[] = {{"v4l2", "v4l2", false},
                 {"proprietary", "proprietary", true},
                 {"proprietary2", "proprietary", false}};  // only the exact word counts
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driverIntf);
        // Cleared again per case, since the list is compared with exactly one name and would hold
        // two by the second case.
        TestEngine::clearLookups();
        InterfaceFixture fixture;
        fixture.writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, c.driverIntf));
        // wrap returns null when the codec did not initialise, so the result is asserted before it
        // is used.
        auto intf = fixture.wrap("c2.kyn.avc.encoder", kAvc);
        ASSERT_NE(intf, nullptr);
        ASSERT_NE(TestEngine::last(), nullptr);
        EXPECT_EQ(TestEngine::last()->name(), std::string("c2.kyn.avc.encoder.") + c.driverIntf);
        EXPECT_EQ(TestEngine::lookups(), std::vector<std::string>{c.engine});
        EXPECT_EQ(intf->getImpl()->mIsProprietary, c.proprietary);
        EXPECT_EQ(intf->getImpl()->mFacade->getIsProprietaryIntf(), c.proprietary);
        // The engine's format code of the media type went to its store, unannounced.
        EXPECT_EQ(*intf->getImpl()->mConfig->getValue<uint32_t>({"output.media-type"}), 5u);
        // A value can sit in the store without having been pushed to the engine, so both sides are
        // checked: the code is readable above and the push count stays 0.
        EXPECT_EQ(TestEngine::last()->pushCount("output.media-type"), 0);
    }
}

TEST_F(InterfaceTest, CodecSettingsOfTheConfigurationFile) {
    // Swapping needs the exact lowercase word "true"; "TRUE" and "1" leave it off. An alignment
    // counts only if the whole text is a positive power of two that fits 32 bits, and otherwise
    // stays 0. So 64 and 1 are taken, 24 (16 + 8) is not, "16px" is not read as 16, and 4294967296
    // is 2^32, one past the largest uint32_t.
    struct Case {
        const char* attributes;
        bool swap;
        uint32_t alignment;
    } cases[] = {
            {"", false, 0},
            {"canSwapWidthHeight=\"true\" minWidthAlignment=\"64\"", true, 64},
            {"canSwapWidthHeight=\"TRUE\" minWidthAlignment=\"1\"", false, 1},
            {"canSwapWidthHeight=\"1\" minWidthAlignment=\"24\"", false, 0},  // not a power of two
            {"minWidthAlignment=\"0\"", false, 0},
            {"minWidthAlignment=\"-16\"", false, 0},
            {"minWidthAlignment=\"16px\"", false, 0},
            {"minWidthAlignment=\"4294967296\"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        InterfaceFixture fixture;
        fixture.writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2", c.attributes));
        // Uses make and not wrap, because both settings must be present straight after
        // construction, before any setup.
        auto impl = fixture.make("c2.kyn.avc.encoder", kAvc);
        EXPECT_EQ(impl->mCanSwapWidthHeight.load(), c.swap);
        EXPECT_EQ(impl->mMinWidthAlignment, c.alignment);
    }
    // Without a repository nothing is read.
    auto impl = std::make_shared<C2KynVenc::IntfImpl>(
            reflector(), MakeTraits("c2.kyn.avc.encoder", kAvc), nullptr, "v4l2");
    // A null repository is a valid argument: the driver interface is passed in directly, so the
    // codec still opens and the swap setting keeps its default.
    EXPECT_TRUE(impl->mCodecInitialized.load());
    EXPECT_FALSE(impl->mCanSwapWidthHeight.load());
}

TEST_F(InterfaceTest, InputFormatsFollowTheEngineWithoutRgbForMpeg4AndH263) {
    // Driver codes 1..6 map to RGBA 8888, RGB 888, BGRA 8888, RGBA 1010102, NV12-like 0x23 and
    // YV12; code 7 has no platform format.
    const std::vector<std::pair<unsigned, unsigned>> inputs = {
            {6, 0x32315659}, {1, 1}, {2, 3}, {3, 5}, {4, 43}, {5, 0x23}, {7, vcodec::kNoEntry}};
    // The expected lists keep the engine's order, so 0x32315659 comes first because code 6 is
    // listed first. Of the seven entries, code 7 drops out for every type, which leaves six for
    // AVC and HEVC; MPEG-4 and H.263 also lose the four RGB ones (1, 3, 5 and 43) and keep two.
    struct Case {
        const char* mediaType;
        std::vector<int> formats;
    } cases[] = {{kAvc, {0x32315659, 1, 3, 5, 43, 0x23}},
                 {kHevc, {0x32315659, 1, 3, 5, 43, 0x23}},
                 {kMpeg4, {0x32315659, 0x23}},
                 {kH263, {0x32315659, 0x23}}};
    // One entry serves all four media types: the fixture looks up the driver interface by
    // component name alone and takes the media type from the traits.
    writeConfig(VideoEntry("c2.kyn.encoder", kAvc, "v4l2"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        TestEngine::Options options;
        options.capabilities = MakeCapabilities(inputs, Record());
        TestEngine::setNextOptions(options);
        auto intf = wrap("c2.kyn.encoder", c.mediaType);
        ASSERT_NE(intf, nullptr);
        EXPECT_EQ(intf->getImpl()->mSupportedInputFormats, c.formats);
        // "raw.pixel-format" offers them, and the implementation-defined format.
        C2StreamPixelFormatInfo::input format;
        // The local parameter only identifies the field by its index and offset; its value plays
        // no part in the query.
        C2FieldSupportedValues values =
                SupportedValues(*intf, C2ParamField(&format, &format.value));
        std::vector<uint32_t> offered;
        for (auto& value : values.values) offered.push_back(value.ref<uint32_t>());
        std::vector<uint32_t> expected(c.formats.begin(), c.formats.end());
        // The implementation-defined format is appended last, and the vectors are compared in
        // order, so a change of position fails the test too.
        expected.push_back(0x22);
        EXPECT_EQ(offered, expected);
    }
}

TEST_F(InterfaceTest, DefaultProfileAndLevelComeFromTheRecord) {
    // The last profile; level 0 (derived when the encoder starts) except for H.263.
    struct Case {
        // Record() lists levels 0x5008 and 0x500B, so H.263 takes the last one, 0x500B. The
        // profile is 0x5004 for each type, the last of 0x5000 and 0x5004.
        const char* mediaType;
        uint32_t level;
    } cases[] = {{kAvc, 0}, {kHevc, 0}, {kMpeg4, 0}, {kH263, 0x500B}};
    writeConfig(VideoEntry("c2.kyn.encoder", kAvc, "v4l2"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        TestEngine::Options options;
        options.capabilities = MakeCapabilities({{5, 0x23}}, Record());
        TestEngine::setNextOptions(options);
        auto intf = wrap("c2.kyn.encoder", c.mediaType);
        ASSERT_NE(intf, nullptr);
        C2StreamProfileLevelInfo::output pl;
        ASSERT_EQ(intf->query_vb({&pl}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(uint32_t(pl.profile), 0x5004u);
        EXPECT_EQ(uint32_t(pl.level), c.level);
    }
    // A record without profiles or levels gives 0 for both.
    vcodec::SupportedProfileLevel empty = Record();
    // With both lists empty there is no last element to take, so the interface has to check for
    // that before reading one.
    empty.profiles.clear();
    empty.levels.clear();
    TestEngine::Options options;
    options.capabilities = MakeCapabilities({{5, 0x23}}, empty);
    TestEngine::setNextOptions(options);
    // H.263 is used because it is the type here whose default level comes from the record; with
    // the others a level of 0 would prove nothing.
    auto intf = wrap("c2.kyn.encoder", kH263);
    ASSERT_NE(intf, nullptr);
    C2StreamProfileLevelInfo::output pl;
    ASSERT_EQ(intf->query_vb({&pl}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(uint32_t(pl.profile), 0u);
    EXPECT_EQ(uint32_t(pl.level), 0u);
}

TEST_F(InterfaceTest, SizeStepIsTwoUnlessTheDriverStepIsAskedFor) {
    writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2"));
    struct Case {
        // With "1" the steps are the record's width and height alignments, 16 and 8. The range
        // limits stay the same either way, and the maximum remains reachable from the minimum:
        // (1920 - 128) / 16 = 112 and (1080 - 96) / 8 = 123 whole steps.
        const char* useDriverStep;
        uint32_t widthStep;
        uint32_t heightStep;
    } cases[] = {{"0", 2, 2}, {"1", 16, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useDriverStep);
        // The property has to be set before wrap builds the interface, and the object has to live
        // until the end of the iteration.
        kyn::test::ScopedProperty step("vendor.kyn.c2.venc.use_driver_step", c.useDriverStep);
        TestEngine::Options options;
        options.capabilities = MakeCapabilities({{5, 0x23}}, Record());
        TestEngine::setNextOptions(options);
        auto intf = wrap("c2.kyn.avc.encoder", kAvc);
        ASSERT_NE(intf, nullptr);
        C2StreamPictureSizeInfo::input size;
        C2FieldSupportedValues width = SupportedValues(*intf, C2ParamField(&size, &size.width));
        C2FieldSupportedValues height = SupportedValues(*intf, C2ParamField(&size, &size.height));
        // The range members mean something only for this type, so a mismatch stops the test before
        // they are read.
        ASSERT_EQ(width.type, C2FieldSupportedValues::RANGE);
        EXPECT_EQ(width.range.min.ref<uint32_t>(), 128u);
        EXPECT_EQ(width.range.max.ref<uint32_t>(), 1920u);
        EXPECT_EQ(width.range.step.ref<uint32_t>(), c.widthStep);
        EXPECT_EQ(height.range.min.ref<uint32_t>(), 96u);
        EXPECT_EQ(height.range.max.ref<uint32_t>(), 1080u);
        EXPECT_EQ(height.range.step.ref<uint32_t>(), c.heightStep);
    }
}

TEST_F(InterfaceTest, EngineThatCannotServeTheInterfaceIsRefused) {
    // The rows fail at different points: the engine exists but does not initialise, no engine is
    // created at all, or the engine starts but its capabilities hold no record.
    struct Case {
        const char* what;
        const char* driverIntf;
        int initializeResult;
        bool noRecord;
        const char* message;
    } cases[] = {
            {"Initialize fails", "v4l2", 1, false, "initVCodec failed."},
            {"no engine of that name", "v4l3", 0, false, "mCapabilities is null."},
            {"no profile/level record", "proprietary", 0, true, "no profile/level record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceFixture fixture;
        fixture.writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, c.driverIntf));
        TestEngine::Options options;
        options.initializeResult = c.initializeResult;
        // The last argument makes the capabilities return an empty record list, not a null one.
        if (c.noRecord) options.capabilities = MakeCapabilities({{5, 0x23}}, Record(), true);
        TestEngine::setNextOptions(options);
        TestEngine::clearLookups();
        // Starts capturing before make, because the messages are logged while the interface is
        // being constructed.
        kyn::test::LogCapture log;
        auto impl = fixture.make("c2.kyn.avc.encoder", kAvc);
        EXPECT_FALSE(impl->mCodecInitialized.load());
        EXPECT_TRUE(log.contains(c.message, "C2KynVenc"));
        // Only the base parameters; a setup by mistake reaches no missing facade.
        auto intf = std::make_shared<InterfaceFixture::Interface>("c2.kyn.avc.encoder", 1, impl);
        EXPECT_TRUE(HasParam(*intf, C2ComponentNameSetting::PARAM_TYPE));
        EXPECT_FALSE(HasParam(*intf, C2StreamPictureSizeInfo::input::PARAM_TYPE));
        impl->setup(impl, nullptr, nullptr);
        // Holding the engine here keeps its call list readable after the interface that used it is
        // gone.
        std::shared_ptr<TestEngine> engine = TestEngine::last();
        intf.reset();
        // The wrapper shares ownership of impl, so the destructor runs only once both references
        // are dropped.
        impl.reset();
        // The codec is destroyed all the same.
        if (!TestEngine::lookups().empty()) {
            ASSERT_NE(engine, nullptr);
            EXPECT_EQ(engine->calls().back(), "Destroy");
        }
    }
}

TEST_F(InterfaceTest, InstanceHooksAreEachCalledOnce) {
    writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2"));
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "never released");
        // Declared before impl, so they outlive it: the hooks capture them by reference and may
        // run from its destructor.
        std::vector<std::string> releases, debugs;
        auto impl = make("c2.kyn.avc.encoder", kAvc);
        ASSERT_TRUE(impl->mCodecInitialized.load());
        impl->setup(
                impl,
                [&](std::string name) {
                    releases.push_back(name);
                    return true;
                },
                [&](std::string name) {
                    debugs.push_back(name);
                    return true;
                });
        if (released) {
            impl->decreaseInstanceOnRelease();
            // The second call must not reach the hook again, and neither may the destructor later
            // on.
            impl->decreaseInstanceOnRelease();
            EXPECT_EQ(releases.size(), 1u);
        }
        std::shared_ptr<TestEngine> engine = TestEngine::last();
        // Destruction makes the release call if none was made before, and runs the debug hook.
        // Either way each list ends with exactly one name.
        impl.reset();
        EXPECT_EQ(releases, std::vector<std::string>{"c2.kyn.avc.encoder"});
        EXPECT_EQ(debugs, std::vector<std::string>{"c2.kyn.avc.encoder"});
        EXPECT_EQ(engine->calls().back(), "Destroy");
    }
}

TEST_F(InterfaceTest, FacadeAnswersOnlyWhileItsInterfaceIsBound) {
    writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "proprietary"));
    auto impl = make("c2.kyn.avc.encoder", kAvc);
    ASSERT_TRUE(impl->mCodecInitialized.load());
    // This copy keeps the facade alive past impl, so its answers can be checked before binding,
    // while bound and after the interface is gone.
    std::shared_ptr<C2KynVencIntfImpl> facade = impl->mFacade;
    {
        kyn::test::LogCapture log;
        EXPECT_EQ(facade->getSize(), nullptr);
        EXPECT_TRUE(log.contains("Lock on weak_ptr (mIntf) returns null."));
        EXPECT_EQ(facade->getVCodec_l().lock(), nullptr);
        EXPECT_TRUE(log.contains("C2KynVencIntfImpl::mIntf is uninitalized."));
    }

    // setup gets the interface's own shared pointer so that the facade can refer to it weakly. A
    // strong reference would keep the interface alive after the reset below.
    impl->setup(impl, nullptr, nullptr);
    EXPECT_EQ(facade->getVCodec_l().lock(), impl->mVCodec);
    EXPECT_EQ(facade->getConfig_l().lock(), impl->mConfig);
    EXPECT_EQ(impl->mPlatformIntf->getVCodec_l().lock(), impl->mVCodec);
    // These compare pointers, so an equal copy of the parameter would fail.
    EXPECT_EQ(facade->getSize(), impl->mSize);
    EXPECT_EQ(facade->getFrameRate(), impl->mFrameRate);
    EXPECT_EQ(facade->getTimeStretch(), impl->mTimeStretch);
    EXPECT_EQ(facade->getOperatingRate(), impl->mOperatingRate);
    EXPECT_EQ(facade->getTileLayout(), impl->mTileLayout);
    EXPECT_TRUE(facade->getIsProprietaryIntf());
    // The getters hand out the live objects.
    std::shared_ptr<C2StreamBitrateInfo::output> bitrate = facade->getBitrate();
    // The bitrate pointer was fetched before this change, so seeing 2000000 through it shows that
    // configuring updates the same object.
    C2StreamBitrateInfo::output higher(0u, 2000000);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    ASSERT_EQ(facade->config({&higher}, C2_MAY_BLOCK, &failures), C2_OK);
    EXPECT_EQ(bitrate->value, 2000000u);

    impl.reset();
    kyn::test::LogCapture log;
    EXPECT_EQ(facade->config({&higher}, C2_MAY_BLOCK, &failures), C2_NOT_FOUND);
    EXPECT_EQ(facade->getBitrate(), nullptr);
    // The interface was proprietary while bound, so false here is the fallback for a missing
    // interface and not its last known answer.
    EXPECT_FALSE(facade->getIsProprietaryIntf());
    EXPECT_EQ(facade->getConfig_l().lock(), nullptr);
}

TEST_F(InterfaceTest, InitInterfaceHoldsTwoConstantsAndOpensNoCodec) {
    // Repeated on one reflector, so registering the same parameters again must work, and a value
    // changed in one round must not show in the next.
    for (int i = 0; i < 3; ++i) {
        auto intf = std::make_shared<SimpleC2Interface<C2KynVenc::IntfInitImpl>>(
                "c2.kyn.avc.encoder", 1,
                std::make_shared<C2KynVenc::IntfInitImpl>(reflector(),
                                                          MakeTraits("c2.kyn.avc.encoder", kAvc)));
        C2StreamUsageTuning::input usage;
        C2ComponentAttributesDescriptor attributes;
        C2StreamPictureSizeInfo::input size;
        EXPECT_EQ(intf->query_vb({&usage, &attributes}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(usage.value, 0u);
        EXPECT_EQ(uint32_t(attributes.value), uint32_t(C2Component::ATTRIB_IS_TEMPORAL));
        // A size query must fail, because this interface does not declare that parameter.
        EXPECT_EQ(intf->query_vb({&size}, {}, C2_MAY_BLOCK, nullptr), C2_BAD_INDEX);

        C2StreamUsageTuning::input otherUsage(0u, 5ull);
        C2ComponentAttributesDescriptor otherAttributes(C2Component::attrib_t(0));
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        // The exact error code is left open; what counts is one reported failure for each of the
        // two parameters.
        EXPECT_NE(intf->config_vb({&otherUsage, &otherAttributes}, C2_MAY_BLOCK, &failures), C2_OK);
        EXPECT_EQ(failures.size(), 2u);
        // Queried again to show that the rejected values, 5 and 0, did not replace the constants.
        EXPECT_EQ(intf->query_vb({&usage, &attributes}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(usage.value, 0u);
        EXPECT_EQ(uint32_t(attributes.value), uint32_t(C2Component::ATTRIB_IS_TEMPORAL));
    }
    EXPECT_TRUE(TestEngine::lookups().empty());
}

}  // namespace
}  // namespace android::test
