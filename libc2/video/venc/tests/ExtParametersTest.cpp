// The extension parameters on a whole encoder interface (test engine): name rules and overrides,
// the switch setters, the order features read them in, and the QP-map side channel.
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memorystandin/MemoryStandIn.h>
#include <testsupport/LogCapture.h>

#include "C2KynVencExtIntfImpl.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

using c2kynvenc::ExtIntfImpl;

// The static_cast checks nothing at run time, so it holds only for interfaces whose mPlatformIntf
// really is an ExtIntfImpl. The reference owns nothing.
c2kynvenc::ExtIntfImpl& ExtOf(const InterfaceFixture::Interface& intf) {
    return static_cast<ExtIntfImpl&>(*intf.getImpl()->mPlatformIntf);
}

// AllocUnique sizes the flexible tail of the parameter to the map; the 0u after the size is the
// stream. Passing on as 0 builds a map whose feature is off. An empty vector may hand out a null
// data pointer, so the copy is skipped for it.
std::unique_ptr<C2StreamKynExtQpmapTuning> Qpmap(std::vector<uint8_t> bytes, uint32_t on = 1) {
    auto map = C2StreamKynExtQpmapTuning::AllocUnique(bytes.size(), 0u, on, 0u, -1);
    if (!bytes.empty()) memcpy(map->m.data, bytes.data(), bytes.size());
    return map;
}

// The sum is taken in size_t and wrapped at 52 before the cast, so values stay in 0 to 51.
// Bytes(100, 20) runs from 20 to 51, drops to 0 at index 32 and goes on from there.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((first + i) % 52);
    return bytes;
}

// Compares just the first bytes.size() bytes, so padding from rounding the memory up is not looked
// at. The block must be at least that long, and both null checks have to come before memcmp.
bool Holds(const std::shared_ptr<vcodec::util::Memory>& memory, const std::vector<uint8_t>& bytes) {
    return memory && memory->get() != nullptr &&
           memcmp(memory->get(), bytes.data(), bytes.size()) == 0;
}

class ExtParametersTest : public ::testing::Test, public InterfaceFixture {
protected:
    void SetUp() override {
        kyn::memory::Reset();
        writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2") +
                    VideoEntry("c2.kyn.avc.encoder.secure", kAvc, "v4l2") +
                    VideoEntry("c2.kyn.heif.encoder", "image/vnd.android.heic", "v4l2"));
    }
    void TearDown() override { kyn::memory::Reset(); }
    std::shared_ptr<Interface> avc() {
        return wrapOn(MakeCapabilities({{5, 0x23}}, Record()), "c2.kyn.avc.encoder", kAvc);
    }
};

TEST_F(ExtParametersTest, NamesTurnFeaturesOnAndSetupAppliesTheirOverrides) {
    // The rows differ where a name turns something on. The secure name adds one parameter, 13
    // against 12, starts with SVR on and raises the output usage from 4 to 12, which is 4 with bit
    // 8 added. The HEIF name turns its own switch on and shortens the sync interval from 1000000
    // to 33333 microseconds.
    struct Case {
        const char* name;
        const char* mediaType;
        size_t parameters;
        uint32_t svr, heif;
        int64_t syncInterval;
        uint64_t outputUsage;
    } cases[] = {{"c2.kyn.avc.encoder", kAvc, 12, 0, 0, 1000000, 4},
                 {"c2.kyn.avc.encoder.secure", kAvc, 13, 1, 0, 1000000, 12},
                 {"c2.kyn.heif.encoder", "image/vnd.android.heic", 12, 0, 1, 33333, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto intf = wrapOn(MakeCapabilities({{5, 0x23}}, Record()), c.name, c.mediaType);
        ASSERT_NE(intf, nullptr);
        ExtIntfImpl& ext = ExtOf(*intf);
        EXPECT_EQ(ext.getPlatformParameters().size(), c.parameters);
        EXPECT_EQ(Current<C2StreamKynExtSvrTuning>(*intf).featureOn, c.svr);
        EXPECT_EQ(Current<C2StreamKynExtHeifEncTuning>(*intf).featureOn, c.heif);
        EXPECT_EQ(Current<C2StreamSyncFrameIntervalTuning::output>(*intf).value, c.syncInterval);
        EXPECT_EQ(Current<C2PortKynBufferAllocParamSetting>(*intf).usage, c.outputUsage);
        C2SecureModeTuning secureMode;
        // The count of 13 picks out the secure row below, where a secure-mode parameter exists and
        // the query fills the object on the stack. Elsewhere the index is unknown and the query
        // answers C2_BAD_INDEX.
        const c2_status_t status = intf->query_vb({&secureMode}, {}, C2_MAY_BLOCK, nullptr);
        if (c.parameters == 13) {
            EXPECT_EQ(status, C2_OK);
            EXPECT_EQ(secureMode.value, C2Config::SM_READ_PROTECTED);
        } else {
            EXPECT_EQ(status, C2_BAD_INDEX);
        }
    }
}

TEST_F(ExtParametersTest, SecureComponentStaysSecure) {
    auto intf = wrapOn(MakeCapabilities({{5, 0x23}}, Record()), "c2.kyn.avc.encoder.secure", kAvc);
    ASSERT_NE(intf, nullptr);
    kyn::test::LogCapture log;
    C2SecureModeTuning unprotected(C2Config::SM_UNPROTECTED);
    EXPECT_EQ(Configure(*intf, unprotected), C2_OK);
    EXPECT_TRUE(log.contains("VencSecureModeSetter: old 1 : new 0"));
    C2StreamKynExtSvrTuning off(0u);
    EXPECT_EQ(Configure(*intf, off), C2_OK);
    // The request for 0 is accepted without an error, yet the switch reads back as 1: the secure
    // component overrides the client instead of refusing it.
    EXPECT_EQ(Current<C2StreamKynExtSvrTuning>(*intf).featureOn, 1u);
    // Elsewhere the switch goes off again.
    auto plain = avc();
    C2StreamKynExtSvrTuning on(0u);
    on.featureOn = 1;
    ASSERT_EQ(Configure(*plain, on), C2_OK);
    off.featureOn = 0;  // the config above wrote the kept value back
    ASSERT_EQ(Configure(*plain, off), C2_OK);
    EXPECT_EQ(Current<C2StreamKynExtSvrTuning>(*plain).featureOn, 0u);
}

// T needs a constructor taking the stream and a featureOn field. An undeclared 3 is no error to
// the client: Configure returns C2_OK and the switch reads back as 0, while 2 is stored as given.
template <typename T>
void CheckSwitch(InterfaceFixture::Interface& intf, const char* message) {
    SCOPED_TRACE(message);
    T param(0u);
    param.featureOn = 3;  // not a declared value
    EXPECT_EQ(Configure(intf, param), C2_OK);
    EXPECT_EQ(Current<T>(intf).featureOn, 0u);
    kyn::test::LogCapture log;
    param.featureOn = 2;
    EXPECT_EQ(Configure(intf, param), C2_OK);
    EXPECT_EQ(Current<T>(intf).featureOn, 2u);
    EXPECT_TRUE(log.contains(std::string(message) + " 2"));
}

TEST_F(ExtParametersTest, SwitchValuesOutsideTheirRangeTurnTheFeatureOff) {
    auto intf = avc();
    ASSERT_NE(intf, nullptr);
    CheckSwitch<C2StreamKynExtSvrTuning>(*intf, "VencSvrSetter: me.svrOn");
    CheckSwitch<C2StreamKynExtVencVilteTuning>(*intf, "VencVilteSetter: me.vilteOn");
    CheckSwitch<C2StreamKynExtSmvrTuning>(*intf, "VencSmvrSetter: me.smvrOn");
    CheckSwitch<C2StreamKynExtHfvrTuning>(*intf, "VencHfvrSetter: me.hfvrOn");
    CheckSwitch<C2StreamKynExtHdrTuning>(*intf, "VencHdrSetter: me.hdrOn");
    CheckSwitch<C2StreamKynExtHeifEncTuning>(*intf, "VencHeifSetter: me.heifOn");
    CheckSwitch<C2StreamKynExtWechatTuning>(*intf, "VencWechatSetter: me.wechatOn");
    CheckSwitch<C2StreamKynExtHighqualityTuning>(*intf, "VencHighqualitySetter: me.highqualityOn");

    // Wi-Fi display: each field on its own.
    C2StreamKynExtWfdTuning wfd(0u);
    wfd.featureOn = 1;
    wfd.dummyNalEnabled = 2;
    wfd.sliceCount = 9;
    wfd.lowLatencyEnabled = 1;
    EXPECT_EQ(Configure(*intf, wfd), C2_OK);
    auto now = Current<C2StreamKynExtWfdTuning>(*intf);
    EXPECT_EQ(now.featureOn, 1u);
    EXPECT_EQ(now.dummyNalEnabled, 2u);
    EXPECT_EQ(now.sliceCount, 0u);
    EXPECT_EQ(now.lowLatencyEnabled, 1u);

    // Frame-level QP: the switch is checked, the value left to the feature.
    auto frameQp = Current<C2StreamKynExtFrameLevelQpTuning>(*intf);
    EXPECT_EQ(frameQp.value, -1);
    frameQp.featureOn = 3;
    frameQp.value = 70;
    EXPECT_EQ(Configure(*intf, frameQp), C2_OK);
    frameQp = Current<C2StreamKynExtFrameLevelQpTuning>(*intf);
    EXPECT_EQ(frameQp.featureOn, 0u);
    EXPECT_EQ(frameQp.value, 70);
}

TEST_F(ExtParametersTest, FeaturesReadTheSwitchesInAFixedOrder) {
    for (const char* name : {"c2.kyn.avc.encoder", "c2.kyn.avc.encoder.secure"}) {
        SCOPED_TRACE(name);
        auto intf = wrapOn(MakeCapabilities({{5, 0x23}}, Record()), name, kAvc);
        ASSERT_NE(intf, nullptr);
        ExtIntfImpl& ext = ExtOf(*intf);
        // A growing map replaces the parameter object; the list follows.
        auto map = Qpmap(Bytes(64, 0));
        ASSERT_EQ(Configure(*intf, *map), C2_OK);
        // getParams_l returns a reference to a list of raw pointers, so the lock stays held to the
        // end of the loop body; a config that replaced the map in between would leave the compared
        // pointers out of date.
        std::unique_lock<std::mutex> lock = ext.lock();
        const std::vector<C2Param*>& params = ext.getParams_l();
        const std::vector<C2Param*> expected = {
                ext.mSvr.get(),         ext.mSecureMode.get(), ext.mVilte.get(),
                ext.mSmvr.get(),        ext.mHfvr.get(),       ext.mHdr.get(),
                ext.mWfd.get(),         ext.mHeif.get(),       ext.mWechat.get(),
                ext.mHighquality.get(), ext.mQpmap.get(),      ext.mFrameLevelQp.get()};
        EXPECT_EQ(params, expected);
        // The secure-mode slot is kept and left null on a plain component. That keeps the
        // positions of the later features the same on both, so the QP map is at index 10 either
        // way.
        EXPECT_EQ(params[1] == nullptr, std::string(name).find("secure") == std::string::npos);
        // 20 bytes of header and fixed fields come before the map data, so 64 entries make 84
        // bytes. The size shows that the list points at the new object.
        EXPECT_EQ(params[10]->size(), 20u + 64u);
    }
}

TEST_F(ExtParametersTest, QpMapsAreFiledPerInputTimestamp) {
    auto intf = avc();
    ASSERT_NE(intf, nullptr);
    ExtIntfImpl& ext = ExtOf(*intf);
    ExtIntfImpl::QpmapList maps;

    // Filed under the latest input timestamp, in memory rounded up to 64 bytes.
    ext.setLatestTs(1000);
    const std::vector<uint8_t> first = Bytes(100, 1);
    ASSERT_EQ(Configure(*intf, *Qpmap(first)), C2_OK);
    // The same map again is not filed twice.
    ASSERT_EQ(Configure(*intf, *Qpmap(first)), C2_OK);
    ext.getQpmapConfigList(maps);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps.begin()->first, 1000u);
    // 100 bytes take two blocks of 64, hence 128; the 50-byte map further down takes one, hence
    // 64.
    EXPECT_EQ(maps.begin()->second->getSize(), 128);
    EXPECT_TRUE(Holds(maps.begin()->second, first));
    // Taken all at once: nothing is left.
    ext.getQpmapConfigList(maps);
    // The caller's map still held the entry from the call before, so an empty result also shows
    // that the call replaces its contents and does not add to them.
    EXPECT_TRUE(maps.empty());

    // A newer map for the same timestamp replaces the older; a shorter map that starts like the
    // previous one is a change too.
    ext.setLatestTs(2000);
    const std::vector<uint8_t> second = Bytes(100, 7);
    const std::vector<uint8_t> shorter(second.begin(), second.begin() + 50);
    ASSERT_EQ(Configure(*intf, *Qpmap(second)), C2_OK);
    ext.setLatestTs(3000);
    ASSERT_EQ(Configure(*intf, *Qpmap(Bytes(100, 9))), C2_OK);
    ASSERT_EQ(Configure(*intf, *Qpmap(shorter)), C2_OK);
    ext.getQpmapConfigList(maps);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_TRUE(Holds(maps[2000], second));
    EXPECT_EQ(maps[3000]->getSize(), 64);
    EXPECT_TRUE(Holds(maps[3000], shorter));

    // While the feature is off nothing is filed.
    ASSERT_EQ(Configure(*intf, *Qpmap(Bytes(100, 20), 0)), C2_OK);
    ext.getQpmapConfigList(maps);
    EXPECT_TRUE(maps.empty());

    // At most a bounded number wait; the oldest go first.
    const size_t sent = ExtIntfImpl::kMaxPendingQpmaps + 4;
    for (size_t i = 0; i < sent; ++i) {
        ext.setLatestTs(10000 + i);
        // The start value changes on each pass, since a map equal to the one before would not be
        // filed.
        ASSERT_EQ(Configure(*intf, *Qpmap(Bytes(16, uint8_t(i)))), C2_OK);
    }
    ext.getQpmapConfigList(maps);
    ASSERT_EQ(maps.size(), ExtIntfImpl::kMaxPendingQpmaps);
    EXPECT_EQ(maps.begin()->first, 10000u + sent - ExtIntfImpl::kMaxPendingQpmaps);
    EXPECT_EQ(maps.rbegin()->first, 10000u + sent - 1);
}

TEST_F(ExtParametersTest, QpMapWhoseMemoryCannotBeMadeIsDropped) {
    auto intf = avc();
    ASSERT_NE(intf, nullptr);
    ExtIntfImpl& ext = ExtOf(*intf);
    // Makes the allocation behind the filed copy fail. The client still gets C2_OK, so the log
    // line and the empty list are what shows the loss.
    kyn::memory::FailCall("BufferAllocator::Alloc");
    kyn::test::LogCapture log;
    EXPECT_EQ(Configure(*intf, *Qpmap(Bytes(100, 1))), C2_OK);
    EXPECT_TRUE(log.contains("updateQpmapPendingList, Cannot create metabuffer"));
    ExtIntfImpl::QpmapList maps;
    ext.getQpmapConfigList(maps);
    EXPECT_TRUE(maps.empty());
}

TEST_F(ExtParametersTest, FeaturesCopyParametersWhileClientsReplaceThem) {
    // Flexible QP maps of changing sizes replace the parameter object on every config; a reader
    // copying it meanwhile must always get a whole, live object.
    auto intf = avc();
    ASSERT_NE(intf, nullptr);
    ExtIntfImpl& ext = ExtOf(*intf);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            // Sizes run from 16 to 112 in steps of 16 and then start again, so neighbouring
            // configs always differ in size. The maps are sent with the feature off, which keeps
            // them out of the pending list.
            Configure(*intf, *Qpmap(Bytes(16 + (i % 7) * 16, uint8_t(i)), 0));
        }
        done = true;
    });
    size_t reads = 0;
    // The second condition guarantees one read even when the writer finishes before the loop
    // starts.
    while (!done.load() || reads == 0) {
        std::shared_ptr<C2StreamKynExtQpmapTuning> map = ext.getParam(&ExtIntfImpl::mQpmap);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ((map->size() - 20u) % 16u, 0u);
        ++reads;
    }
    // The thread uses intf and done by reference and must end before they go out of scope.
    writer.join();
}

}  // namespace
}  // namespace android::test
