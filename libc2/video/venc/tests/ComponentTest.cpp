// The encoder component on the test engine, made by the factory as the exported creation
// functions make it: its life through C2Component with the engine's calls recorded, engine
// events to the listener, and the start-up configuration the engine receives.
#include <chrono>
#include <ctype.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <C2KynConfig.h>
#include <C2KynConfigExt.h>
#include <kynhwbinder/CallingIdentity.h>
#include <testengine/TestEngine.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/EventInfo.h>

#include "C2KynVencFactory.h"
#include "ComponentListener.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

using kyn::test::TestEngine;
using Params = std::vector<std::shared_ptr<C2Param>>;

// Compares whole strings, so "Start" counts the calls recorded under exactly that name and not
// longer names that contain it.
size_t Count(const std::vector<std::string>& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

class ComponentTest : public ::testing::Test, public InterfaceFixture {
protected:
    // Runs before any factory or component exists, so everything made in a test is built from
    // these files. The limit of two instances is written on the AVC entry alone, and
    // InstanceGoesBackOnceWithOrWithoutRelease counts on it.
    void SetUp() override {
        writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2", "maxConcurrentInstances=\"2\"") +
                    VideoEntry("c2.kyn.hevc.encoder", kHevc, "v4l2") +
                    VideoEntry("c2.kyn.mpeg4.encoder", kMpeg4, "proprietary") +
                    VideoEntry("c2.kyn.h263.encoder", kH263, "proprietary"));
        // An empty white-list is the starting point; CreatingClientIsCheckedAgainstTheWhitelist
        // overwrites the file at the same path before it makes a component.
        root().writeFile(c2kynvenc::ExtRepo::kWhitelistPath,
                         "<Whitelist><Encoders></Encoders></Whitelist>");
    }

    // A component of |mediaType| with the listener set; the engine under it in mEngine.
    std::shared_ptr<C2Component> make(const char* mediaType,
                                      std::shared_ptr<vcodec::Capabilities> caps = nullptr) {
        // One factory per media type is kept for the whole test, so components and interfaces made
        // one after another draw on the same factory. The map is keyed by string, so the lookup
        // goes by the text of the media type and not by its pointer.
        if (!mFactories.count(mediaType)) {
            mFactories[mediaType] =
                    std::make_unique<C2KynVencFactory>(mediaType, false, false, nullptr);
        }
        TestEngine::Options options;
        options.capabilities = std::move(caps);
        // One coded unit for every picture.
        options.outputsForInput = [](const vcodec::Buffer& input) {
            std::vector<TestEngine::Output> outputs;
            // A work without a picture gets no output from the engine, so the component has to
            // finish it by itself. Most tests here use such works because they need the start-up
            // and not an encode.
            if (input.c2Buffer) {
                TestEngine::Output coded;
                coded.bytes = {0, 0, 0, 1, 0x65};
                // The output carries its input's timestamp, which is how the component finds the
                // work an output belongs to.
                coded.timestamp = input.timestamp;
                outputs.push_back(coded);
            }
            return outputs;
        };
        // The options apply to the next engine to be made, so they must be set before
        // createComponent, which makes it.
        TestEngine::setNextOptions(options);
        std::shared_ptr<C2Component> component;
        EXPECT_EQ(C2_OK, mFactories[mediaType]->createComponent(3, &component));
        if (!component) return nullptr;
        // Fetched straight after the creation, while the newest engine is still the one under this
        // component. A later make() replaces mEngine, so a test that needs an earlier engine has
        // to keep its own pointer.
        mEngine = TestEngine::last();
        EXPECT_EQ(C2_OK, component->setListener_vb(mListener, C2_MAY_BLOCK));
        return component;
    }

    // The cast is static and nothing checks it at run time: it holds as long as the component
    // hands out the interface type the fixture names.
    static std::shared_ptr<C2KynVenc::IntfImpl> impl(const std::shared_ptr<C2Component>& c) {
        return std::static_pointer_cast<InterfaceFixture::Interface>(c->intf())->getImpl();
    }

    // True once the engine has recorded |call| |count| times.
    bool waitForCall(const std::string& call, size_t count) {
        // Polls because calls may be recorded from the component's own threads. The test is "at
        // least", so a caller that must rule out extra calls compares the exact count afterwards.
        return Eventually([&] { return Count(mEngine->calls(), call) >= count; });
    }

    std::map<std::string, std::unique_ptr<C2ComponentFactory>> mFactories;
    // Shared by all components a test makes, so works or errors left in it by one would be seen by
    // the next; the helpers take them out each time.
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
    // Holding the engine here keeps its record of calls readable after the component is gone,
    // which the checks on "Destroy" need.
    std::shared_ptr<TestEngine> mEngine;
};

// Walks one component through its states in order. The engine's record is never cleared, so the
// expected counts add up: "Start" goes 1, 2, 3 over the three runs and "Reset" goes 1, 2.
TEST_F(ComponentTest, LifecycleReachesTheEngine) {
    std::shared_ptr<C2Component> component = make(kAvc);
    ASSERT_NE(nullptr, component);
    const std::vector<std::string> made = mEngine->calls();
    EXPECT_EQ((std::vector<std::string>{"Initialize", "SetCallback", "SetCallback"}), made);

    // The engine starts with the first work, once.
    ASSERT_EQ(C2_OK, component->start());
    // start() on the component leaves the engine alone; the first work is what brings it up, as
    // the counts after the loop show.
    EXPECT_EQ(0u, Count(mEngine->calls(), "Start"));
    for (uint64_t i = 1; i <= 2; ++i) {
        std::vector<std::unique_ptr<C2Work>> done =
                QueueAndWait(*component, *mListener, MakeWork(i));
        // Exactly one work per round: takeWorks empties the listener, so a work returned twice
        // would show up in this round or the next.
        ASSERT_EQ(1u, done.size());
        EXPECT_EQ(C2_OK, done[0]->result);
        EXPECT_EQ(1u, done[0]->workletsProcessed);
        EXPECT_EQ(i, done[0]->worklets.front()->output.ordinal.frameIndex.peeku());
    }
    // Checked after two works, so a component that scheduled or started the engine for each work
    // would show 2 here.
    EXPECT_EQ(1u, Count(mEngine->calls(), "Schedule"));
    EXPECT_EQ(1u, Count(mEngine->calls(), "Start"));

    std::list<std::unique_ptr<C2Work>> flushed;
    EXPECT_EQ(C2_OK, component->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
    EXPECT_EQ(1u, Count(mEngine->calls(), "Flush"));
    // drain_nb does not block, so the engine's "Drain" may come after it returns. That is why it
    // is waited for, while the flush, which is synchronous, is counted at once.
    EXPECT_EQ(C2_OK, component->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS));
    EXPECT_TRUE(waitForCall("Drain", 1));

    // Stop and reset each reset the engine, which starts again with the next work.
    EXPECT_EQ(C2_OK, component->stop());
    EXPECT_EQ(1u, Count(mEngine->calls(), "Reset"));
    ASSERT_EQ(C2_OK, component->start());
    ASSERT_EQ(1u, QueueAndWait(*component, *mListener, MakeWork(3)).size());
    EXPECT_EQ(2u, Count(mEngine->calls(), "Start"));
    EXPECT_EQ(C2_OK, component->reset());
    EXPECT_EQ(2u, Count(mEngine->calls(), "Reset"));
    ASSERT_EQ(C2_OK, component->start());
    ASSERT_EQ(1u, QueueAndWait(*component, *mListener, MakeWork(4)).size());
    EXPECT_EQ(3u, Count(mEngine->calls(), "Start"));

    // Release, the component's destructor and the interface's destructor each destroy it.
    EXPECT_EQ(C2_OK, component->stop());
    EXPECT_EQ(C2_OK, component->release());
    EXPECT_EQ(1u, Count(mEngine->calls(), "Destroy"));
    // Drops the test's own reference. One "Destroy" came from release(); the two destructors bring
    // it to three, possibly from another thread, hence the wait before the exact count.
    component.reset();
    EXPECT_TRUE(waitForCall("Destroy", 3));
    EXPECT_EQ(3u, Count(mEngine->calls(), "Destroy"));
    EXPECT_TRUE(mListener->errors().empty());
}

// Both passes use the same factory, so an instance lost or given back twice in the first pass
// would also upset the second.
TEST_F(ComponentTest, InstanceGoesBackOnceWithOrWithoutRelease) {
    for (bool release : {true, false}) {
        SCOPED_TRACE(release ? "released" : "destroyed only");
        std::shared_ptr<C2Component> component = make(kAvc);
        ASSERT_NE(nullptr, component);
        ASSERT_EQ(C2_OK, component->start());
        ASSERT_EQ(1u, QueueAndWait(*component, *mListener, MakeWork(1)).size());
        if (release) {
            EXPECT_EQ(C2_OK, component->stop());
            EXPECT_EQ(C2_OK, component->release());
        }
        // The last reference may go on one of the component's own threads, a little later.
        component.reset();
        // With release() there are three calls, the release and the two destructors; without it
        // only the two destructors remain.
        EXPECT_TRUE(waitForCall("Destroy", release ? 3 : 2));

        // The limit is 2: both slots are free again, and not a third one.
        std::vector<std::shared_ptr<C2ComponentInterface>> interfaces(3);
        // The vector keeps each interface alive, so its slot stays taken. With a limit of 2, a
        // slot that was not given back would make the second creation fail, and one given back
        // twice would let the third succeed.
        EXPECT_EQ(C2_OK, mFactories[kAvc]->createInterface(1, &interfaces[0]));
        EXPECT_EQ(C2_OK, mFactories[kAvc]->createInterface(2, &interfaces[1]));
        EXPECT_EQ(C2_NO_MEMORY, mFactories[kAvc]->createInterface(3, &interfaces[2]));
    }
}

TEST_F(ComponentTest, FatalInitAndEncodeErrorsReachTheListener) {
    struct Case {
        const char* name;
        std::shared_ptr<vcodec::EventInfo> event;
        // True where the listener must receive C2_CORRUPTED once for every event raised. Encode
        // and init errors are reported; a decode error, an event without data and a format change
        // are not.
        bool reported;
        const char* log;  // an error line written for it
    } cases[] = {
            {"encode error",
             vcodec::EventInfo::createFatalErrorInfo("EncodeError", vcodec::FATAL_ERROR_ENCODE),
             true, "FatalError(EncodeError) event, call back error to client"},
            {"init error",
             vcodec::EventInfo::createFatalErrorInfo("initDriver failed", vcodec::FATAL_ERROR_INIT),
             true, "FatalError(InitError) event, call back error to client"},
            {"decode error",
             vcodec::EventInfo::createFatalErrorInfo("DecodeError", vcodec::FATAL_ERROR_DECODE),
             false, "FatalError event not reported to client"},
            {"no data", std::make_shared<vcodec::EventInfo>("bare"), false,
             "FatalError event not reported to client"},
            {"format change",
             std::make_shared<vcodec::EventInfo>("changed",
                                                 vcodec::EVENT_TYPE_OUTPUT_FORMAT_CHANGED),
             false, nullptr},
    };
    // One component serves all cases. takeErrors empties the listener after each, so an error is
    // counted for the case that raised it.
    std::shared_ptr<C2Component> component = make(kAvc);
    ASSERT_NE(nullptr, component);
    ASSERT_EQ(C2_OK, component->start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyn::test::LogCapture log;
        // Raised twice to show that each event is handled by itself: two events give two errors
        // and two log lines, not one for the first only.
        for (int i = 0; i < 2; ++i) mEngine->raiseEvent(c.event);
        // Must stand between raising the events and reading the listener, since events travel to
        // the component through the engine.
        mEngine->sync();
        const std::vector<uint32_t> errors = mListener->takeErrors();
        const std::vector<uint32_t> expected =
                c.reported ? std::vector<uint32_t>(2, C2_CORRUPTED) : std::vector<uint32_t>();
        EXPECT_EQ(expected, errors);
        bool errorLogged = false;
        for (const kyn::test::LogLine& line : log.lines()) {
            // Collects whether the component's tag wrote any error line at all, so the format
            // change, whose log is null, fails the check if it logs an error of any wording.
            errorLogged |= line.tag == "C2KynVenc" && line.priority == ANDROID_LOG_ERROR;
        }
        EXPECT_EQ(c.log != nullptr, errorLogged);
        if (c.log) {
            EXPECT_EQ(2u, log.find(c.log, "C2KynVenc").size());
        }
    }
    EXPECT_EQ(C2_OK, component->stop());
}

// The client that built the component is looked up in the white-list when it starts.
TEST_F(ComponentTest, CreatingClientIsCheckedAgainstTheWhitelist) {
    // Lists a single client, 10123, with the feature on. The loop makes one component as that
    // client and one as 10999, which has no entry.
    root().writeFile(c2kynvenc::ExtRepo::kWhitelistPath,
                     "<Whitelist><Encoders><App uid=\"10123\" "
                     "vendor.kyn.ext.venc.wechat.feature-on=\"1\"/></Encoders></Whitelist>");
    for (uid_t uid : {10123u, 10999u}) {
        SCOPED_TRACE(uid);
        std::shared_ptr<C2Component> component;
        {
            // The identity lasts for this inner block only and has ended when start() runs. A
            // component that asked for the caller at the start would get the test's own uid, so a
            // 1 for 10123 proves that the creator's uid was kept.
            kyn::hwbinder::ScopedCallingIdentity caller(uid, 4321);
            component = make(kAvc);
        }
        ASSERT_NE(nullptr, component);
        ASSERT_EQ(C2_OK, component->start());
        C2StreamKynExtWechatTuning wechat(0u);
        ASSERT_EQ(C2_OK, component->intf()->query_vb({&wechat}, {}, C2_MAY_BLOCK, nullptr));
        EXPECT_EQ(uid == 10123u ? 1u : 0u, wechat.featureOn);
        EXPECT_EQ(C2_OK, component->stop());
    }
}

// "<prefix>YYYYmmddTHHMMSS.mmm_0x<upper-case hex><extension>".
bool IsStampedName(const std::string& name, const std::string& prefix,
                   const std::string& extension) {
    // In this pattern 'd' stands for any digit and every other character for itself. It is 22
    // characters long.
    const std::string shape = "ddddddddTdddddd.ddd_0x";
    // The "or equal" demands at least one hex digit: "venc_profiling_" (15), the shape (22) and
    // ".dat" (4) make 41, so a valid name has 42 or more characters. It also keeps the
    // subtractions and indexes below in range.
    if (name.size() <= prefix.size() + shape.size() + extension.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = name[prefix.size() + i];
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold.
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    const size_t hexStart = prefix.size() + shape.size();
    const size_t hexEnd = name.size() - extension.size();
    for (size_t i = hexStart; i < hexEnd; ++i) {
        if (!isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F')) {
            return false;
        }
    }
    return true;
}

TEST_F(ComponentTest, ProfilingFileOpensAndClosesWithTheComponent) {
    // Set before make() and held by the scope until the test ends, so the property is on from the
    // component's creation to its destruction.
    kyn::test::ScopedProperty profiling("vendor.kyn.c2.venc.profiling", "1");
    std::shared_ptr<C2Component> component = make(kAvc);
    ASSERT_NE(nullptr, component);
    // The component is never started: creating and destroying it is enough to write the file. It
    // has to be gone before the file is read, because the last record comes from its destructor.
    component.reset();

    const std::string folder = root().hostPath("/data/vendor/vcodec");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(IsStampedName(names[0], "venc_profiling_", ".dat")) << names[0];
    std::ifstream file(folder + "/" + names[0], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // A record: header, time, event name[32], then {key[16], value} per item.
    ASSERT_GE(bytes.size(), 84u + 44u);
    // The name starts at 12 and takes 32 bytes, so the items start at 44. An item takes 20 bytes,
    // a key of 16 and a value of 4, which puts the second key at 64, its value at 80 and the end
    // of the record at 84.
    EXPECT_STREQ("C2KynVenc", std::string(&bytes[12], 32).c_str());
    EXPECT_STREQ("kind", std::string(&bytes[44], 16).c_str());
    // Compares only the first byte of the four-byte value, which is its low byte on a
    // little-endian machine; that is enough for these small constants.
    EXPECT_EQ(C2Component::KIND_ENCODER, static_cast<uint8_t>(bytes[60]));
    EXPECT_STREQ("domain", std::string(&bytes[64], 16).c_str());
    EXPECT_EQ(C2Component::DOMAIN_VIDEO, static_cast<uint8_t>(bytes[80]));
    // The closing record has no items, so its 32-byte name is the end of the file and can be found
    // from there, whatever was recorded in between.
    EXPECT_STREQ("~C2KynVenc", std::string(&bytes[bytes.size() - 32], 32).c_str());
}

std::shared_ptr<C2StreamPictureSizeInfo::input> size(uint32_t width, uint32_t height) {
    return std::make_shared<C2StreamPictureSizeInfo::input>(0u, width, height);
}

// Configures |component| with |params| before it starts.
void Configure(C2Component& component, const Params& params) {
    // The raw pointers are borrowed from params, which must outlive the call.
    std::vector<C2Param*> raw;
    for (const auto& param : params) raw.push_back(param.get());
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // ASSERT leaves only this helper: the calling test goes on after a failure here.
    ASSERT_EQ(C2_OK, component.intf()->config_vb(raw, C2_MAY_BLOCK, &failures));
    ASSERT_TRUE(failures.empty());
}

// Runs the start-up with one work and answers the engine's store.
std::shared_ptr<vcodec::Config> StartWithOneWork(C2Component& component,
                                                 RecordingListener& listener) {
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed start
    // therefore still reaches the return below.
    EXPECT_EQ(C2_OK, component.start());
    // A work without a picture is enough, since the engine is configured when the first work
    // arrives.
    EXPECT_EQ(1u, QueueAndWait(component, listener, MakeWork(1)).size());
    return std::static_pointer_cast<InterfaceFixture::Interface>(component.intf())
            ->getImpl()
            ->mConfig;
}

// Reads an entry by its path, for example the size and then "width". The result is dereferenced at
// once, so the entry must exist with this type.
uint32_t U32(vcodec::Config& config, std::initializer_list<const char*> key) {
    return *config.getValue<uint32_t>(key);
}

int32_t I32(vcodec::Config& config, std::initializer_list<const char*> key) {
    return *config.getValue<int32_t>(key);
}

// Sets each kind of parameter once and reads back the store the engine is configured from. Entries
// the test did not set are checked as well, since the start-up writes them too.
TEST_F(ComponentTest, StartupWritesTheWholeConfiguration) {
    using namespace vcodec::keys;
    std::shared_ptr<C2Component> component = make(kAvc, FullCapabilities(EngineRecord()));
    ASSERT_NE(nullptr, component);
    Configure(*component,
              {std::make_shared<C2StreamPictureSizeInfo::input>(0u, 1920, 1080),
               std::make_shared<C2StreamFrameRateInfo::output>(0u, 30.f),
               std::make_shared<C2StreamBitrateInfo::output>(0u, 4000000),
               std::make_shared<C2StreamBitrateModeTuning::output>(0u, C2Config::BITRATE_CONST),
               std::make_shared<C2StreamSyncFrameIntervalTuning::output>(0u, 2000000),
               std::make_shared<C2StreamProfileLevelInfo::output>(0u, C2Config::PROFILE_AVC_HIGH,
                                                                  C2Config::level_t(0)),
               std::make_shared<C2PrependHeaderModeSetting>(C2Config::PREPEND_HEADER_TO_ALL_SYNC),
               std::make_shared<C2OperatingRateTuning>(29.6f),
               std::make_shared<C2StreamColorAspectsInfo::input>(
                       0u, C2Color::RANGE_LIMITED, C2Color::PRIMARIES_BT709, C2Color::TRANSFER_170M,
                       C2Color::MATRIX_BT709)});
    // This parameter ends in an array of flexible length, so it comes from AllocShared and is
    // configured in a second call. Its 10 and 40 come back below as the minimum and maximum QP.
    std::shared_ptr<C2StreamPictureQuantizationTuning::output> qp =
            C2StreamPictureQuantizationTuning::output::AllocShared(
                    {C2PictureQuantizationStruct(0, 10, 40)}, 0u);
    Configure(*component, {qp});
    std::shared_ptr<vcodec::Config> config = StartWithOneWork(*component, *mListener);
    ASSERT_NE(nullptr, config);
    vcodec::Config& c = *config;

    EXPECT_EQ(5u, U32(c, {kRawPixelFormat}));  // the engine's code for YV12
    EXPECT_EQ(1920u, U32(c, {kRawSize, "width"}));
    // The raw size is rounded up for the engine, 1080 to 1088 (68 x 16), while the crop below
    // keeps the true 1080 lines.
    EXPECT_EQ(1088u, U32(c, {kRawSize, "height"}));
    EXPECT_EQ(1920u, U32(c, {kRawCrop, "width"}));
    EXPECT_EQ(1080u, U32(c, {kRawCrop, "height"}));
    EXPECT_EQ(30, I32(c, {kCodedFrameRate}));
    EXPECT_EQ(0, I32(c, {kCodingIntraRefresh}));
    // The interval is configured in microseconds and stored in frames: 2,000,000 us at 30 frames a
    // second is 60.
    EXPECT_EQ(60u, U32(c, {kCodingSyncFrameInterval}));
    EXPECT_EQ(4000000u, U32(c, {kCodedBitrate}));
    EXPECT_EQ(1, I32(c, {kAlgoBitrateMode}));
    EXPECT_EQ(80u, U32(c, {kAlgoQuality}));
    EXPECT_EQ(40, I32(c, {kVencMaxQp}));
    EXPECT_EQ(10, I32(c, {kVencMinQp}));
    EXPECT_EQ(-1, I32(c, {kVencIpQpDelta}));
    EXPECT_EQ(-1, I32(c, {kVencFrameLevelQp}));
    EXPECT_EQ(0x400000u, U32(c, {kOutputMaxSize}));
    EXPECT_EQ((uint32_t)C2Color::RANGE_LIMITED, U32(c, {kCodedVuiColor, "range"}));
    EXPECT_EQ((uint32_t)C2Color::PRIMARIES_BT709, U32(c, {kCodedVuiColor, "primaries"}));
    EXPECT_EQ((uint32_t)C2Color::TRANSFER_170M, U32(c, {kCodedVuiColor, "transfer"}));
    EXPECT_EQ(0u, U32(c, {kCodedVuiColor, "matrix"}));  // the engine has no translation
    EXPECT_EQ(1, I32(c, {kOutputPrependHeader}));
    EXPECT_EQ((uint32_t)C2Config::PROFILE_AVC_HIGH, U32(c, {kCodedPl, "profile"}));
    EXPECT_EQ(0x500Bu + 0x10000, U32(c, {kCodedPl, "level"}));  // derived: 1080p30 is level 4
    EXPECT_EQ(0, I32(c, {kVencLevelTier}));
    EXPECT_EQ(0u, U32(c, {kCodingTemporalLayering, "layer-count"}));
    EXPECT_EQ(0u, U32(c, {kCodingTemporalLayering, "b-layer-count"}));
    EXPECT_EQ(0, I32(c, {kVencMaxRefCount}));
    EXPECT_EQ(0u, U32(c, {kVencDynamicRefpFrame, "refp-type"}));
    // The operating rate of 29.6 is rounded to the nearest whole number; cutting it off would give
    // 29.
    EXPECT_EQ(30u, U32(c, {kAlgoRate}));

    // What the engine pushed to its driver at Start is what the store holds.
    uint32_t bitrate = 0;
    std::vector<uint8_t> pushed = mEngine->driverBytes(kCodedBitrate);
    // The size is asserted first so that the copy below cannot read past the bytes the driver got.
    ASSERT_EQ(sizeof(bitrate), pushed.size());
    memcpy(&bitrate, pushed.data(), sizeof(bitrate));
    EXPECT_EQ(4000000u, bitrate);
    EXPECT_EQ(C2_OK, component->stop());
}

// A client that leaves the format to the platform: the first picture's real format is the one
// the engine is configured with, and the interface follows it.
TEST_F(ComponentTest, FirstPictureSettlesTheImplementationDefinedFormat) {
    std::shared_ptr<C2Component> component = make(kAvc, FullCapabilities(EngineRecord()));
    ASSERT_NE(nullptr, component);
    auto format = std::make_shared<C2StreamPixelFormatInfo::input>(0u, 0x22);
    Configure(*component, {size(320, 240), format});
    std::shared_ptr<C2GraphicBlock> block;
    // The block is allocated in a concrete format, 0x1000, which differs from the 0x22 configured
    // above, so the test can tell which of the two the component followed.
    ASSERT_EQ(C2_OK, CreateBasicGraphicBlockPool()->fetchGraphicBlock(
                             320, 240, 0x1000, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    std::unique_ptr<C2Work> work = MakeWork(1);
    work->input.buffers.push_back(
            C2Buffer::CreateGraphicBuffer(block->share(C2Rect(320, 240), C2Fence())));
    ASSERT_EQ(C2_OK, component->start());
    ASSERT_EQ(1u, QueueAndWait(*component, *mListener, std::move(work)).size());
    EXPECT_EQ(6u, *impl(component)->mConfig->getValue<uint32_t>(vcodec::keys::kRawPixelFormat));
    // The query writes into the object that held 0x22, so reading 0x1000 from it shows that the
    // interface itself changed.
    ASSERT_EQ(C2_OK, component->intf()->query_vb({format.get()}, {}, C2_MAY_BLOCK, nullptr));
    EXPECT_EQ(0x1000u, format->value);
    EXPECT_EQ(C2_OK, component->stop());
}

// One start-up per case; each case names the keys it changes and what the engine must get.
TEST_F(ComponentTest, StartupFollowsTheStream) {
    struct Case {
        const char* name;
        const char* mediaType;
        // Goes into the engine's capability record, so each case can pretend to be an engine with
        // other alignment needs; 0 stands for none.
        uint32_t widthAlignment;
        uint32_t heightAlignment;
        Params params;
        std::vector<std::pair<const char*, uint32_t>> expected;  // keys as the store names them
    };
    auto size = [](uint32_t w, uint32_t h) {
        return std::make_shared<C2StreamPictureSizeInfo::input>(0u, w, h);
    };
    auto rotation = [](int32_t degrees) {
        auto r = std::make_shared<C2StreamKynRotationInfo>(0u);
        r->value = degrees;
        return r;
    };
    // Level 0 leaves the choice to the component, which derives a level from the size, rate and
    // bitrate of the stream.
    auto level0 = [](C2Config::profile_t profile) {
        return std::make_shared<C2StreamProfileLevelInfo::output>(0u, profile,
                                                                  C2Config::level_t(0));
    };
    auto bitrate = [](uint32_t bps) {
        return std::make_shared<C2StreamBitrateInfo::output>(0u, bps);
    };
    auto mode = [](C2Config::bitrate_mode_t m) {
        return std::make_shared<C2StreamBitrateModeTuning::output>(0u, m);
    };
    // The quarter turn swaps the sides before rounding: 1920x1080 becomes 1080x1920 and then
    // 1088x1920, with the crop left at 1080x1920. With an alignment of 24, 1000 must become 1008
    // (42 x 24); the usual bit mask for powers of two would leave it at 1000. The intra-refresh
    // period of 10.7 is cut to 10, unlike the operating rate, which is rounded.
    const Case cases[] = {
            {"rotated a quarter turn",
             kAvc,
             16,
             16,
             {rotation(90), size(1920, 1080)},
             {{"raw.size.width", 1088},
              {"raw.size.height", 1920},
              {"raw.crop.width", 1080},
              {"raw.crop.height", 1920}}},
            {"no alignment means no rounding",
             kAvc,
             0,
             0,
             {size(1000, 500)},
             {{"raw.size.width", 1000}, {"raw.size.height", 500}}},
            {"an alignment that is no power of two",
             kAvc,
             24,
             0,
             {size(1000, 500)},
             {{"raw.size.width", 1008}, {"raw.size.height", 500}}},
            {"variable bitrate",
             kAvc,
             16,
             16,
             {mode(C2Config::BITRATE_VARIABLE)},
             {{"algo.bitrate-mode", 0}}},
            {"bitrate mode ignored",
             kAvc,
             16,
             16,
             {mode(C2Config::BITRATE_IGNORE)},
             {{"algo.bitrate-mode", 2}}},
            {"intra refresh",
             kAvc,
             16,
             16,
             {std::make_shared<C2StreamIntraRefreshTuning::output>(
                     0u, C2Config::INTRA_REFRESH_ARBITRARY, 10.7f)},
             {{"coding.intra-refresh", 10}}},
            {"HEVC above level 4 is high tier",
             kHevc,
             16,
             16,
             {size(1920, 1080), bitrate(10000000), level0(C2Config::PROFILE_HEVC_MAIN)},
             {{"coded.pl.level", 0x6100 + 0x10000}, {"kyn.venc.level.tier", 1}}},
            {"HEVC below level 4 is main tier",
             kHevc,
             16,
             16,
             {size(640, 480), bitrate(1000000), level0(C2Config::PROFILE_HEVC_MAIN)},
             {{"coded.pl.level", 0x6003 + 0x10000}, {"kyn.venc.level.tier", 0}}},
            {"MPEG-4 at level 0 writes no level",
             kMpeg4,
             16,
             16,
             {},
             {{"coded.pl.level", 0}, {"kyn.venc.level.tier", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that the alignments of one do not carry over to the
        // next.
        vcodec::SupportedProfileLevel record = EngineRecord();
        record.widthAlignment = c.widthAlignment;
        record.heightAlignment = c.heightAlignment;
        std::shared_ptr<C2Component> component = make(c.mediaType, FullCapabilities(record));
        ASSERT_NE(nullptr, component);
        Configure(*component, c.params);
        std::shared_ptr<vcodec::Config> config = StartWithOneWork(*component, *mListener);
        ASSERT_NE(nullptr, config);
        for (const auto& [key, value] : c.expected) {
            // Here the key is one dotted name, while U32 and I32 take the same entries as a list
            // of parts.
            EXPECT_EQ(value, *config->getValue<uint32_t>(key)) << key;
        }
        EXPECT_EQ(C2_OK, component->stop());
        // Gives the instance back before the next case makes its component. Most cases are AVC,
        // whose limit is two, and dropping the last reference alone may take effect a little
        // later.
        EXPECT_EQ(C2_OK, component->release());
    }
}

}  // namespace
}  // namespace android::test
