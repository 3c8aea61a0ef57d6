/*
 * Checks how ConfigValueHelper keeps a block of bytes, called the record here, in step with the
 * values of a Config. The tests bind a value to a byte offset with tagValues, then either set it
 * through the Config and look at the bytes, or change the bytes and read the value back. Given a
 * null pointer the helper works on storage of its own, otherwise on the caller's memory. A binding
 * that reaches past the record ends the process on first use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <vcodec/Config.h>
#include <vcodec/ConfigValueHelper.h>

namespace {

using vcodec::Config;
using vcodec::ConfigValueFactory;
using vcodec::ConfigValueHelper;

struct Record {
    uint32_t first;
    uint32_t second;
};

TEST(ConfigValueHelperTest, OwnsAZeroedFourByteRecordWhenGivenNone) {
    ConfigValueHelper helper(static_cast<uint8_t*>(nullptr), 0);
    ASSERT_EQ(helper.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(helper.data()[i], 0);
}

TEST(ConfigValueHelperTest, ValuesLandAtTheirOffsetAndLeaveTheRestAlone) {
    Record record{0xAAAAAAAA, 0xBBBBBBBB};
    ConfigValueHelper helper(&record, sizeof(record));
    EXPECT_EQ(record.first, 0u);  // the given record is zero-filled too
    // The constructor has just cleared the record, so first gets a pattern again; a write at the
    // wrong offset would destroy it.
    record.first = 0xAAAAAAAA;

    auto config = std::make_shared<Config>();
    auto height = ConfigValueFactory::create(config, {"raw.size", "height"}, 4);
    auto other = ConfigValueFactory::create(config, "unbound", 4);
    // Bytes 0 to 3 hold first, so offset 4 binds height to second.
    helper.tagValues(height.get(), 4);
    config->setValue<uint32_t>({"raw.size", "height"}, 720, true);
    EXPECT_EQ(record.first, 0xAAAAAAAAu);
    EXPECT_EQ(record.second, 720u);

    // The field is changed directly, without telling helper. The read below must therefore fetch
    // 1080 from the record and not return the 720 set earlier.
    record.second = 1080;
    EXPECT_EQ(*config->getValue<uint32_t>({"raw.size", "height"}, true), 1080u);

    helper.setter(*other);  // not bound: the record stays as it is
    EXPECT_EQ(record.first, 0xAAAAAAAAu);
    EXPECT_EQ(record.second, 1080u);
}

TEST(ConfigValueHelperTest, BindingAKeyTwiceKeepsOneListenerAndTheLastOffset) {
    ConfigValueHelper helper(static_cast<uint8_t*>(nullptr), 8);
    auto config = std::make_shared<Config>();
    auto value = ConfigValueFactory::create(config, "coded.bitrate", 4);
    helper.tagValues(value.get(), 0);
    // Rebinding moves the offset from 0 to 4 and must reuse the listener of the first call.
    helper.tagValues(value.get(), 4ul);
    EXPECT_EQ(value->listenerCount(), 1u);
    EXPECT_EQ(helper.offsetOf("coded.bitrate"), 4);
}

TEST(ConfigValueHelperTest, OneValueReachesEveryBindingInOrder) {
    std::vector<int> order;
    struct Ordered : ConfigValueHelper {
        Ordered(std::vector<int>& log, int id)
            : ConfigValueHelper(static_cast<uint8_t*>(nullptr), 4), mLog(log), mId(id) {}
        void setter(vcodec::ConfigValue& value) override {
            mLog.push_back(mId);
            ConfigValueHelper::setter(value);
        }
        std::vector<int>& mLog;
        int mId;
    };
    Ordered a(order, 1), b(order, 2);
    auto config = std::make_shared<Config>();
    auto value = ConfigValueFactory::create(config, "algo.rate", 4);
    // b is bound before a although it was built after it, so the expected {2, 1} follows the order
    // of binding, not of construction.
    b.tagValues(value.get(), 0);
    a.tagValues(value.get(), 0);
    config->setValue<uint32_t>("algo.rate", 30, false);
    config->push_all();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(a.data()), 30u);
}

TEST(ConfigValueHelperTest, GetFromDriverVisitsOnlyItemsOfThePhase) {
    struct Item {
        uint32_t phase;
        int reads = 0;
        std::recursive_mutex mutex;
        uint32_t getPhase() const { return phase; }
        std::recursive_mutex& lock() { return mutex; }
        void updateFromDriver() { ++reads; }
    };
    // A mutex member makes Item neither copyable nor movable, so the vector holds pointers.
    std::vector<std::unique_ptr<Item>> items;
    for (uint32_t phase : {1u, 8u, 2u | 8u, 4u}) {
        items.push_back(std::make_unique<Item>());
        items.back()->phase = phase;
    }
    // The phase is matched by bit: 2 | 8 is 10 and shares bit 8, so it is read, while 1 and 4
    // share nothing with 8.
    vcodec::getFromDriver(items, 8);
    EXPECT_EQ(items[0]->reads, 0);
    EXPECT_EQ(items[1]->reads, 1);
    EXPECT_EQ(items[2]->reads, 1);
    EXPECT_EQ(items[3]->reads, 0);
}

TEST(ConfigValueHelperDeathTest, ABindingOutsideItsRecordEndsTheProcess) {
    auto config = std::make_shared<Config>();
    auto small = ConfigValueFactory::create(config, "small", 4);
    auto wide = ConfigValueFactory::create(config, "wide", 8);
    // Offset 8 is the first byte after an 8-byte record, so the start itself is out of range.
    EXPECT_DEATH(
            {
                ConfigValueHelper helper(static_cast<uint8_t*>(nullptr), 8);
                helper.tagValues(small.get(), 8);
                helper.setter(*small);
            },
            "Offset defined is out of range");
    // Here the start is inside but the end is not: 4 + 8 = 12 exceeds 8.
    EXPECT_DEATH(
            {
                ConfigValueHelper helper(static_cast<uint8_t*>(nullptr), 8);
                helper.tagValues(wide.get(), 4);
                helper.getter(*wide);
            },
            "Config value length is overflowed");
}

}  // namespace
