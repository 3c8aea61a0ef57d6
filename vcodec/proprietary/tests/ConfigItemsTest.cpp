// The configuration set and its items: which parameter types and bytes reach the driver library.
#include <gtest/gtest.h>

#include <cstring>

#include <testsupport/LogCapture.h>
#include <vcodec/Config.h>
#include <vcodec/proprietary/DecoderItems.h>
#include <vcodec/proprietary/EncoderItems.h>
#include <vcodec/proprietary/ProprietaryConfig.h>

#include "DriverLibraryFixture.h"

namespace vcodec::proprietary {
namespace {

using test::DriverLibraryFixture;

// Reads four bytes in the host's byte order; memcpy avoids a misaligned access. An offset too near
// the end yields 0, so an expected 0 would not tell a short record from a zero field.
uint32_t u32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

class ConfigItemsTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends the set-up and keeps the test body from running, so the tests can
    // rely on an open, initialised encoder device.
    void SetUp() override {
        device = std::make_shared<ProprietaryDevice>(VE_ENG_VIDEO_FORMAT_H264, true);
        ASSERT_TRUE(device->DeviceOpen());
        ASSERT_TRUE(device->Init());
        config = std::make_shared<Config>();
        set = std::make_shared<ProprietaryConfig>(true, config, device);
    }
    // Stores the value in the configuration. Without notify the tests follow it with apply, which
    // carries it to the library; with notify the forced intra item sends it at once.
    void write(const char* key, uint32_t value, bool notify = false) {
        config->setValue<uint32_t>(key, value, notify);
    }
    // The first argument of params picks the direction: 0 for calls that set a parameter, 1 for
    // calls that read one, as the period read-back further down uses it.
    std::vector<vcengine::ParamCall> sets(uint32_t type) {
        return fixture.library().params(0, type);
    }
    // Same order as the encoder's initDriver: push first, so that the items selected by the mask
    // see the values just written.
    void apply(uint32_t mask) {
        config->push_all();
        set->setToDriver(mask);
    }

    // Declared first and therefore destroyed last, after the device and the configuration set that
    // work on its library.
    DriverLibraryFixture fixture;
    std::shared_ptr<ProprietaryDevice> device;
    std::shared_ptr<Config> config;
    std::shared_ptr<ProprietaryConfig> set;
};

TEST_F(ConfigItemsTest, CreatesEveryValueAndRegistersSixteenItems) {
    EXPECT_EQ(config->values().size(), 32u);
    ASSERT_NE(config->find("kyn.vdec.thumbnail.mode"), nullptr);
    EXPECT_EQ(config->find("kyn.vdec.thumbnail.mode")->size(), 1u);
    EXPECT_EQ(set->items().size(), 16u);
    // Values bound to nothing keep what was written.
    write("raw.crop.left", 17);
    EXPECT_EQ(*config->getValue<uint32_t>("raw.crop.left", true), 17u);
}

TEST_F(ConfigItemsTest, DriverInitialisationSendsTheStartRecords) {
    write("raw.pixel-format", 5);
    write("coded.pl.profile", 0x10);
    write("coded.pl.level", 13);
    write("raw.crop.width", 640);
    write("raw.crop.height", 360);
    write("raw.size.width", 656);
    write("raw.size.height", 368);
    write("coded.frame-rate", 30);
    write("coded.bitrate", 2000000);
    write("algo.bitrate-mode", 2);
    write("coding.sync-frame-interval", 45);
    write("coding.intra-refresh", 3);
    write("coded.vui.color.primaries", 1);
    write("coded.vui.color.transfer", 1);
    write("coded.vui.color.matrix", 1);
    write("coded.vui.color.range", 1);
    write("algo.rate", 60);
    apply(kPhaseDriverInit);

    auto full = sets(VE_ENG_SET_TYPE_PARAM_ENC);
    ASSERT_EQ(full.size(), 1u);
    const auto& p = full[0].bytes;  // the 224-byte record and the 24-byte extra it points at
    EXPECT_EQ(fixture.library().get("param_enc.extra_follows"), 1);
    // Pairs of byte offset and expected value. Offsets from 224 on lie in the extra, so 224, 228
    // and 240 are its bytes 0, 4 and 16.
    const std::pair<size_t, uint32_t> fields[] = {{0, 5},    {4, 0x10}, {8, 13},        {12, 640},
                                                  {16, 360}, {20, 656}, {24, 368},      {28, 3},
                                                  {36, 30},  {224, 45}, {228, 2000000}, {240, 2}};
    for (const auto& field : fields)
        EXPECT_EQ(u32(p, field.first), field.second) << "offset " << field.first;

    auto size = sets(VE_ENG_SET_TYPE_RECORD_SIZE);
    ASSERT_EQ(size.size(), 1u);
    // Four little-endian words, cropped size before full size: 640 is 0x280 and appears as 0x80,
    // 2; 360 is 0x168, 656 is 0x290 and 368 is 0x170.
    EXPECT_EQ(size[0].bytes,
              (std::vector<uint8_t>{0x80, 2, 0, 0, 0x68, 1, 0, 0, 0x90, 2, 0, 0, 0x70, 1, 0, 0}));
    auto colour = sets(VE_ENG_SET_TYPE_COLOR_DESC);
    ASSERT_EQ(colour.size(), 1u);
    EXPECT_EQ(u32(colour[0].bytes, 0), 1u);
    EXPECT_EQ(u32(colour[0].bytes, 64), 1u);
    auto rate = sets(VE_ENG_SET_TYPE_OPERATING_RATE);
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(u32(rate[0].bytes, 0), 60u);
    // Modes left at 0 send nothing.
    EXPECT_TRUE(sets(VE_ENG_SET_TYPE_VILTE_MODE).empty());
    EXPECT_TRUE(sets(VE_ENG_SET_TYPE_WFD_MODE).empty());
    EXPECT_TRUE(sets(VE_ENG_SET_TYPE_FORCE_INTRA).empty());  // phase 0: never visited
}

TEST_F(ConfigItemsTest, ModesAreSentOnlyWhenSet) {
    write("kyn.ext.vilte.mode", 7);
    write("kyn.ext.wfd.mode", 1);
    apply(kPhaseDriverInit);
    auto vilte = sets(VE_ENG_SET_TYPE_VILTE_MODE);
    ASSERT_EQ(vilte.size(), 1u);
    // The mode is translated on its way: 7 was written and 32 arrives, while the other mode below
    // arrives as the 1 that was written.
    EXPECT_EQ(u32(vilte[0].bytes, 0), 32u);
    auto wfd = sets(VE_ENG_SET_TYPE_WFD_MODE);
    ASSERT_EQ(wfd.size(), 1u);
    EXPECT_EQ(u32(wfd[0].bytes, 0), 1u);
}

TEST_F(ConfigItemsTest, PerPassItems) {
    write("coded.bitrate", 800000);
    write("coding.sync-frame-interval", 12);
    // Two passes without a write in between separate items that repeat from items that need a new
    // value.
    apply(kPhasePerPass);
    apply(kPhasePerPass);
    // The bitrate goes out at every pass, the intra period only when it was written.
    auto bitrate = sets(VE_ENG_SET_TYPE_ADJUST_BITRATE);
    ASSERT_EQ(bitrate.size(), 2u);
    // Index 1 is the second pass, which shows that the unchanged bitrate was sent again in full.
    EXPECT_EQ(u32(bitrate[1].bytes, 4), 800000u);
    auto period = sets(VE_ENG_SET_TYPE_IDR_PERIOD);
    ASSERT_EQ(period.size(), 1u);
    EXPECT_EQ(u32(period[0].bytes, 0), 12u);
    // The read-back asks the library for the period it holds.
    set->getFromDriver(kPhasePerPass);
    EXPECT_EQ(fixture.library().params(1, VE_ENG_GET_TYPE_IDR_PERIOD).size(), 1u);
    EXPECT_EQ(*config->getValue<uint32_t>("coding.sync-frame-interval", true), 12u);
}

// No apply is needed, because notify is true. Three writes give two calls: repeating the 1 sends a
// second request, and the 0 sends nothing.
TEST_F(ConfigItemsTest, ForcedIntraIsSentAtOnceAndReadsBackZero) {
    write("coding.request-sync-frame", 1, true);
    write("coding.request-sync-frame", 1, true);
    write("coding.request-sync-frame", 0, true);
    auto calls = sets(VE_ENG_SET_TYPE_FORCE_INTRA);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(*config->getValue<uint32_t>("coding.request-sync-frame", true), 0u);
}

// The value read back is the library's answer, not the wish: while the set is refused, a written 1
// turns into 0.
TEST_F(ConfigItemsTest, PrependHeaderReadsBackWhatTheLibraryAccepted) {
    fixture.library().set("refuse.set", VE_ENG_SET_TYPE_PREPEND_HEADER);
    write("output.buffers.prepend-header", 1);
    apply(kPhasePerPass);
    set->getFromDriver(kPhasePerPass);
    EXPECT_EQ(*config->getValue<uint32_t>("output.buffers.prepend-header", true), 0u);
    fixture.library().set("refuse.set", 0);
    // Written again because the first read-back has replaced the 1 with 0.
    write("output.buffers.prepend-header", 1);
    apply(kPhasePerPass);
    set->getFromDriver(kPhasePerPass);
    EXPECT_EQ(*config->getValue<uint32_t>("output.buffers.prepend-header", true), 1u);
}

// If the refresh overwrote the waiting 900000 with the value already in force, the second pass
// would send 500000 again.
TEST_F(ConfigItemsTest, RefreshKeepsAWriteNotYetPushed) {
    write("coded.bitrate", 500000);
    apply(kPhasePerPass);
    write("coded.bitrate", 900000);  // the component's write, not pushed yet
    config->refresh_all();           // what a dequeue pass does meanwhile
    apply(kPhasePerPass);
    auto bitrate = sets(VE_ENG_SET_TYPE_ADJUST_BITRATE);
    ASSERT_EQ(bitrate.size(), 2u);
    EXPECT_EQ(u32(bitrate[1].bytes, 4), 900000u);
}

// Uses a plain TEST, since the class above would open an encoder device in its set-up. The mode is
// nonzero and both phases are combined in the mask, so an active encoder item would show up as a
// recorded call.
TEST(DecoderItemsTest, EncoderItemsDoNothingInADecoderSet) {
    DriverLibraryFixture fixture;
    auto device = std::make_shared<ProprietaryDevice>(VD_ENG_VIDEO_FORMAT_H264, false);
    auto config = std::make_shared<Config>();
    ProprietaryConfig set(false, config, device);  // the decoder library opens nothing here
    config->setValue<uint32_t>("kyn.ext.vilte.mode", 1);
    config->push_all();
    set.setToDriver(kPhaseDriverInit | kPhasePerPass);
    EXPECT_TRUE(fixture.library().params().empty());
}

}  // namespace
}  // namespace vcodec::proprietary
