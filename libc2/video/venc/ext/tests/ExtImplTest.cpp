// The platform extension's feature management: the switch rules at start, the white-list by the
// calling uid, which features become live and the order their hooks run in, the CPU floor for
// Wi-Fi display, and the pre-process hook around the colour conversion.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hwbinder/IPCThreadState.h>
#include <kynboost/BoostRecord.h>
#include <kynhwbinder/CallingIdentity.h>
#include <testsupport/LogCapture.h>

#include "ExtFixture.h"

namespace android::test {
namespace {

using c2kynvenc::ExtIntfImpl;
namespace keys = c2kynfeature;

// A feature that writes "<hook>:<key>" into a shared journal.
class RecordingFeature : public C2KynVenc::FeatureBase {
public:
    // |journal| is borrowed and shared by several features, so it must outlive the last hook call.
    // Sharing it is what makes the order between features visible.
    RecordingFeature(std::string key, std::vector<std::string>* journal)
        : mKey(std::move(key)), mJournal(journal) {}
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked&) override {
        // The suffix appears when the feature has no interface yet. A test comparing the plain
        // entry therefore also checks that the interface is set before onInit runs.
        mJournal->push_back("onInit:" + mKey + (intf() ? "" : " without intf"));
        return C2_OK;
    }
    void process(const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&,
                 const std::shared_ptr<vcodec::Buffer>&) override {
        mJournal->push_back("process:" + mKey);
    }
    void preprocess(const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) override {
        mJournal->push_back("preprocess:" + mKey);
    }
    void postprocess(const std::unique_ptr<C2Work>&, const std::shared_ptr<C2BlockPool>&) override {
        mJournal->push_back("postprocess:" + mKey);
    }

private:
    std::string mKey;
    std::vector<std::string>* mJournal;
};

// Keeps making a feature apart from asking for it: obtain() creates it at the first call, while
// get() only reports it and stays null until then. That null is how a test tells a feature that
// never became live.
class RecordingCreator : public C2KynVencFeatureFactory::Creator {
public:
    RecordingCreator(const std::shared_ptr<C2KynVencFeatureFactory>& factory, std::string key,
                     std::vector<std::string>* journal)
        : Creator(factory), mKey(std::move(key)), mJournal(journal) {}
    std::shared_ptr<C2KynVenc::FeatureBase> obtain() override {
        // Counts calls, not creations, so a value of 1 after two starts shows that the extension
        // did not ask again.
        ++mObtained;
        if (!mFeature) mFeature = std::make_shared<RecordingFeature>(mKey, mJournal);
        return mFeature;
    }
    std::shared_ptr<C2KynVenc::FeatureBase> get() override { return mFeature; }
    int mObtained = 0;

private:
    std::string mKey;
    std::vector<std::string>* mJournal;
    std::shared_ptr<C2KynVenc::FeatureBase> mFeature;
};

// Sets the switch on stream 0. A failed ASSERT leaves only this helper, and the calling test runs
// on. |value| lets a test try numbers other than 1.
template <typename T>
void TurnOn(InterfaceFixture::Interface& intf, uint32_t value = 1) {
    T param(0u);
    param.featureOn = value;
    ASSERT_EQ(Configure(intf, param), C2_OK);
}

void TurnOnQpmap(InterfaceFixture::Interface& intf) {
    // This parameter carries a variable number of elements, so it has to be allocated with its
    // count and can't go through TurnOn().
    auto map = C2StreamKynExtQpmapTuning::AllocUnique(4, 0u, 1u, 0u, -1);
    ASSERT_EQ(Configure(intf, *map), C2_OK);
}

class ExtImplTest : public ::testing::Test, public ExtFixture {
protected:
    std::vector<std::string> liveFeatures() const {
        std::vector<std::string> live;
        for (const auto& entry : mExt->featureFactory()->creators()) {
            // A key may be registered with a null creator, so the pointer is checked before it is
            // asked for its feature.
            if (entry.second && entry.second->get()) live.push_back(entry.first);
        }
        return live;
    }
};

TEST_F(ExtImplTest, SwitchRulesDecideWhichFeaturesBecomeLive) {
    struct Case {
        const char* name;
        float timeStretch, operatingRate, frameRate;
        bool wechatProperty;
        uint32_t hdrSwitch;  // set by the client
        std::vector<std::string> live;
    };
    // The rates need each other: 120 with 120 makes high frame rate live, while an operating rate
    // of 240 with a frame rate of 60 does not. A time stretch of 2 takes over even though both
    // rates are 240, leaving slow motion alone.
    const Case cases[] = {
            {"nothing on", 1.0f, 30.0f, 30.0f, false, 0, {}},
            {"time stretch turns slow motion on, not high frame rate",
             2.0f,
             240.0f,
             240.0f,
             false,
             0,
             {keys::kKeySmvr}},
            {"high frame rate from rates", 1.0f, 120.0f, 120.0f, false, 0, {keys::kKeyHfvr}},
            {"operating rate alone is not enough", 1.0f, 240.0f, 60.0f, false, 0, {}},
            {"wechat property", 1.0f, 30.0f, 30.0f, true, 0, {keys::kKeyWechat}},
            {"a client switch of 2 counts as on", 1.0f, 30.0f, 30.0f, false, 2, {keys::kKeyHdr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePlatformFiles();
        // Written in both directions because the property belongs to the process: the case after
        // the wechat one would otherwise still find it on.
        property_set("vendor.kyn.c2.venc.wechat.recording", c.wechatProperty ? "1" : "0");
        build();
        C2ComponentTimeStretchTuning stretch(c.timeStretch);
        C2OperatingRateTuning rate(c.operatingRate);
        C2StreamFrameRateInfo::output frameRate(0u, c.frameRate);
        // The client's settings go in before init(), since that is where the rules look at them.
        ASSERT_EQ(Configure(*mIntf, stretch), C2_OK);
        ASSERT_EQ(Configure(*mIntf, rate), C2_OK);
        ASSERT_EQ(Configure(*mIntf, frameRate), C2_OK);
        // A zero leaves the switch untouched instead of configuring it as off.
        if (c.hdrSwitch) TurnOn<C2StreamKynExtHdrTuning>(*mIntf, c.hdrSwitch);
        init();
        // Compares the whole list, so a feature that wrongly became live fails the case as much as
        // a missing one.
        EXPECT_EQ(liveFeatures(), c.live);
        // The switches the rules turned on are visible to clients.
        EXPECT_EQ(Current<C2StreamKynExtSmvrTuning>(*mIntf).featureOn,
                  c.timeStretch > 1.0f ? 1u : 0u);
        EXPECT_EQ(Current<C2StreamKynExtWechatTuning>(*mIntf).featureOn,
                  c.wechatProperty ? 1u : 0u);
        for (const auto& key : c.live) {
            auto feature = mExt->featureFactory()->creators().at(key)->get();
            // Each live feature has to work on this very interface object, not on a copy. The cast
            // brings both pointers to the same base type for the comparison.
            EXPECT_EQ(feature->intf().get(), static_cast<C2KynVenc::PlatformIntf*>(mExtIntf.get()));
        }
    }
    property_set("vendor.kyn.c2.venc.wechat.recording", "0");

    // A secure component runs the secure-video feature.
    build(kSecureName);
    init();
    EXPECT_EQ(liveFeatures(), std::vector<std::string>{keys::kKeySvr});
    EXPECT_TRUE(mExt->isSecure());
}

TEST_F(ExtImplTest, WhitelistByCallingUid) {
    writePlatformFiles("",
                       "<App uid=\"10123\" vendor.kyn.ext.venc.wechat.feature-on=\"0\"/>"
                       "<App uid=\"10200\" other=\"1\"/>");
    build();
    // 10200 has an entry without a feature attribute and ends like 10999, which has no entry. For
    // 10123 the attribute says "0" and the switch still turns on, so being listed decides, not the
    // value. It comes last because all cases share one interface and the switch stays on.
    struct Case {
        uid_t uid;
        c2_status_t status;
        uint32_t wechat;
    } cases[] = {{10200, C2_NOT_FOUND, 0}, {10999, C2_NOT_FOUND, 0}, {10123, C2_OK, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        // Lasts for one pass of the loop, so each lookup sees its own caller.
        kyn::hwbinder::ScopedCallingIdentity caller(c.uid, 4321);
        hardware::IPCThreadState* ipc = hardware::IPCThreadState::self();
        EXPECT_EQ(mExt->handleWhitelist(ipc->getCallingUid(), ipc->getCallingPid()), c.status);
        EXPECT_EQ(Current<C2StreamKynExtWechatTuning>(*mIntf).featureOn, c.wechat);
    }
    // Runs after the pretended caller is gone. The switch set by the lookup is enough to make the
    // feature live.
    init();
    EXPECT_EQ(liveFeatures(), std::vector<std::string>{keys::kKeyWechat});
}

TEST_F(ExtImplTest, HooksVisitLiveFeaturesInKeyOrderAndFeaturesStayLive) {
    writePlatformFiles();
    build();
    std::vector<std::string> journal;
    std::vector<std::shared_ptr<RecordingCreator>> creators;
    // Registered out of key order on purpose, so that hooks following the order of registration
    // would fail below. The places in this list matter later: creators[1] is hdr and creators[3]
    // is wfd.
    for (const char* key :
         {keys::kKeyQpmap, keys::kKeyHdr, keys::kKeyFrameLevelQp, keys::kKeyWfd}) {
        auto creator = std::make_shared<RecordingCreator>(mExt->featureFactory(), key, &journal);
        creator->registerObject(key);
        creators.push_back(creator);
    }
    // wfd is registered but left off, which makes it the example of a creator that must never be
    // asked for its feature.
    TurnOnQpmap(*mIntf);
    TurnOn<C2StreamKynExtHdrTuning>(*mIntf);
    TurnOn<C2StreamKynExtFrameLevelQpTuning>(*mIntf);
    init();

    auto work = std::make_unique<C2Work>();
    // The recording features ignore their arguments, so null pools and a null output buffer will
    // do here.
    mExt->mPreprocess(work, nullptr);
    mExt->mProcess(work, nullptr, nullptr);
    mExt->mPostprocess(work, nullptr);
    const std::vector<std::string> order = {"kyn.ext.venc.frame.level.qp", "kyn.ext.venc.hdr",
                                            "kyn.ext.venc.qpmap"};
    std::vector<std::string> expected;
    // Hooks form the outer loop and keys the inner one: all three features finish a hook before
    // the next begins, which makes 12 entries.
    for (const char* hook : {"onInit", "preprocess", "process", "postprocess"}) {
        for (const auto& key : order) expected.push_back(std::string(hook) + ":" + key);
    }
    EXPECT_EQ(journal, expected);
    EXPECT_TRUE(work->input.buffers.empty());  // no picture: nothing converted or appended

    // A switch turned off later leaves its feature live; a second start makes nothing twice.
    C2StreamKynExtHdrTuning off(0u);
    ASSERT_EQ(Configure(*mIntf, off), C2_OK);
    journal.clear();
    init();
    // Emptied just before, the journal holds only the second start: one onInit for each of the
    // three live features. hdr is in the middle by key order although its switch is now off.
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1], "onInit:kyn.ext.venc.hdr");
    EXPECT_EQ(creators[1]->mObtained, 1);    // hdr: obtained at the first start only
    EXPECT_EQ(creators[3]->get(), nullptr);  // wfd never switched on

    // A switch whose key has no creator is logged and skipped.
    mExt->featureFactory()->registerObject(keys::kKeyWechat, nullptr);
    TurnOn<C2StreamKynExtWechatTuning>(*mIntf);
    // Starts after the two earlier starts, so the message can only come from this one.
    kyn::test::LogCapture log;
    init();
    EXPECT_TRUE(
            log.contains("Feature extension not registered: kyn.ext.venc.wechat", "C2KynVencExt"));
}

TEST_F(ExtImplTest, HooksTheComponentFindsSet) {
    writePlatformFiles();
    build();
    EXPECT_TRUE(mExt->mOnInit && mExt->mOnRelease && mExt->mProcess && mExt->mPreprocess &&
                mExt->mPostprocess && mExt->mPostprocessAsyncS1 && mExt->mPostprocessAsyncS2);
    // A hook tests as false while no function is assigned to it. These are left empty on purpose,
    // so giving the extension one of them means moving it to the expectation above.
    EXPECT_FALSE(mExt->mOnStart || mExt->mOnStop || mExt->mOnReset || mExt->mOnCancel ||
                 mExt->mOnFlush_sm || mExt->mDrain);
}

// The boost stand-in's record, reached as the floor reaches the library.
class BoostLibrary {
public:
    BoostLibrary() {
        // Loading a library that is already loaded gives the same instance, so the counters read
        // here are those changed by the extension's own calls. RTLD_NOW makes unresolved symbols
        // show at once.
        mLibrary = dlopen("libkynboost_client_vendor.so", RTLD_NOW);
        EXPECT_NE(mLibrary, nullptr) << dlerror();
        // The counters live as long as the library stays loaded and may hold an earlier test's
        // calls. Create this object before init(), or the reset would wipe the lock being tested.
        reinterpret_cast<decltype(&kynboost_reset)>(dlsym(mLibrary, "kynboost_reset"))();
    }
    ~BoostLibrary() {
        if (mLibrary) dlclose(mLibrary);
    }
    int held() {
        // decltype takes only the function's type from the header. Nothing is linked against the
        // symbol, which is looked up at run time.
        return reinterpret_cast<decltype(&kynboost_held_count)>(
                dlsym(mLibrary, "kynboost_held_count"))();
    }
    int calls(const char* entry) {
        return reinterpret_cast<decltype(&kynboost_call_count)>(
                dlsym(mLibrary, "kynboost_call_count"))(entry);
    }
    std::vector<int> request(int handle) {
        // Has room for 16 numbers and is then cut to the count returned. A handle without a
        // request gives an empty list.
        std::vector<int> list(16);
        int n = reinterpret_cast<decltype(&kynboost_request)>(dlsym(mLibrary, "kynboost_request"))(
                handle, list.data(), 16);
        list.resize(n > 0 ? n : 0);
        return list;
    }

private:
    void* mLibrary = nullptr;
};

TEST_F(ExtImplTest, CpuFloorWhileWifiDisplayRuns) {
    // Comes first so that its reset happens before the extension takes a lock.
    BoostLibrary boost;
    writePlatformFiles(
            "<Video name=\"cpu.boost.wfd\" cluster=\"0,4\" minFrequency=\"1200000,1500000\"/>");
    build();
    TurnOn<C2StreamKynExtWfdTuning>(*mIntf);
    init();
    const int handle = mExt->powerHal().cpuFreqLockHandle();
    ASSERT_GT(handle, 0);
    // The two lists in the configuration are matched by position: cluster 0 with 1200000 and
    // cluster 4 with 1500000. Each pair becomes a code followed by its frequency, so two clusters
    // make four numbers.
    EXPECT_EQ(boost.request(handle), (std::vector<int>{0x400000, 1200000, 0x400400, 1500000}));
    init();  // a restart keeps the lock it holds
    EXPECT_EQ(boost.calls("boost_lock_acq"), 1);
    EXPECT_EQ(boost.held(), 1);
    // Release has to give the lock back and also clear the handle, since a handle kept after
    // release would look like a lock still held.
    mExt->mOnRelease();
    EXPECT_EQ(boost.held(), 0);
    EXPECT_EQ(mExt->powerHal().cpuFreqLockHandle(), 0);
}

TEST_F(ExtImplTest, NoCpuFloorWithoutItsConfigurationEntry) {
    BoostLibrary boost;
    writePlatformFiles();
    build();
    // The feature is switched on just as in the test before, so the missing configuration entry is
    // the only reason for having no lock.
    TurnOn<C2StreamKynExtWfdTuning>(*mIntf);
    init();
    EXPECT_EQ(mExt->powerHal().cpuFreqLockHandle(), 0);
    // Starts after init(), so only what release logs is looked at. With no lock held it must not
    // report on one.
    kyn::test::LogCapture log;
    mExt->mOnRelease();
    EXPECT_TRUE(log.find("CPU boost", "C2KynVencExt").empty());
    EXPECT_EQ(boost.calls("boost_lock_acq"), 0);
}

TEST_F(ExtImplTest, PreprocessAppendsThePictureToEncodeOrFailsTheWork) {
    writePlatformFiles();
    build();
    // Makes a picture whose format already suits the encoder. |withInfo| decides whether it
    // carries the description that conversion depends on, with the same size and format as the
    // block.
    auto picture = [](bool withInfo) {
        std::shared_ptr<C2GraphicBlock> block;
        EXPECT_EQ(CreateBasicGraphicBlockPool()->fetchGraphicBlock(64, 32, 0x1000, C2MemoryUsage(5),
                                                                   &block),
                  C2_OK);
        auto buffer = C2Buffer::CreateGraphicBuffer(block->share(C2Rect(64, 32), C2Fence()));
        buffer->setInfo(std::make_shared<C2StreamPixelFormatInfo::input>(0u, 0x1000));
        if (withInfo) {
            auto info = std::make_shared<C2KynColorConvertConfigInfo>();
            info->frameSize.width = 64;
            info->frameSize.height = 32;
            info->pixelFormat = 0x1000;
            buffer->setInfo(info);
        }
        return buffer;
    };
    // Null first input: no conversion, the list stays.
    auto work = std::make_unique<C2Work>();
    work->input.buffers.push_back(nullptr);
    mExt->mPreprocess(work, nullptr);
    // The null entry itself still counts, so a size of 1 means that nothing was appended.
    EXPECT_EQ(work->input.buffers.size(), 1u);
    EXPECT_EQ(work->result, C2_OK);

    // Already what the encoder takes: the picture itself is appended.
    work = std::make_unique<C2Work>();
    work->input.buffers.push_back(picture(true));
    mExt->mPreprocess(work, nullptr);
    ASSERT_EQ(work->input.buffers.size(), 2u);
    // The same buffer stands in the list twice. Code after this hook can take the second input as
    // the picture to encode, whether or not a conversion was needed.
    EXPECT_EQ(work->input.buffers[1], work->input.buffers[0]);
    EXPECT_EQ(work->result, C2_OK);

    // No conversion description: the work fails and keeps its input.
    work = std::make_unique<C2Work>();
    work->input.buffers.push_back(picture(false));
    mExt->mPreprocess(work, nullptr);
    // The list is unchanged after a failure, so the result is what tells this case from one where
    // there was no picture to convert.
    EXPECT_EQ(work->input.buffers.size(), 1u);
    EXPECT_EQ(work->result, C2_CORRUPTED);
}

}  // namespace
}  // namespace android::test
