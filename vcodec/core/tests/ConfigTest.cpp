/*
 * Tests the configuration store and its link to driver records. A Config holds named byte values;
 * a ConfigValueHelper binds values to offsets in a record, with setter copying a value into the
 * record and getter copying it back. Writes mark a value as changed, a push sends changed values
 * to the record, and a refresh fetches from it without replacing unpushed writes. The later tests
 * drive pushes, refreshes and writes against each other, using hooks and signals to force the
 * order of events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <vcodec/Config.h>
#include <vcodec/ConfigValueHelper.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

namespace {

using vcodec::Config;
using vcodec::ConfigValue;
using vcodec::ConfigValueFactory;
using vcodec::ConfigValueHelper;

// A driver record of 16 bytes that counts the calls it receives. With |clearOnApply| it zeroes
// what it was given, like an item that applies a request at once.
class RecordingHelper : public ConfigValueHelper {
public:
    // The cast picks the constructor taking a byte pointer. The record is given as null with 16
    // bytes, and the tests then read and write through data(), so the base has to provide the
    // storage.
    explicit RecordingHelper(bool clearOnApply = false)
        : ConfigValueHelper(static_cast<uint8_t*>(nullptr), 16), mClearOnApply(clearOnApply) {}
    void setter(ConfigValue& value) override {
        ++setters;
        ConfigValueHelper::setter(value);
        // Clearing after the base copy makes the record differ from the value just sent, so a test
        // can tell a real read-back from a cached value.
        if (mClearOnApply) std::memset(data(), 0, size());
    }
    void getter(ConfigValue& value) override {
        ++getters;
        ConfigValueHelper::getter(value);
    }
    // The offset is in bytes, not words, and offset + 4 must stay within the 16-byte record.
    // memcpy avoids any alignment demand on data().
    uint32_t word(size_t offset) const {
        uint32_t out = 0;
        std::memcpy(&out, data() + offset, 4);
        return out;
    }
    void setWord(size_t offset, uint32_t value) { std::memcpy(data() + offset, &value, 4); }

    int setters = 0;
    int getters = 0;

private:
    bool mClearOnApply;
};

class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() : mConfig(std::make_shared<Config>()) {
        mWidth = ConfigValueFactory::create(mConfig, {"raw.size", "width"}, 4);
        mBitrate = ConfigValueFactory::create(mConfig, "coded.bitrate", 4);
        mWide = ConfigValueFactory::create(mConfig, "wide", 8);
        // Bitrate occupies record bytes 0 to 3 and width bytes 4 to 7. The value named wide stays
        // unbound, so pushes and refreshes have no record for it.
        mHelper.tagValues(mBitrate.get(), 0);
        mHelper.tagValues(mWidth.get(), 4);
    }
    // Runs after the test body, when a property set there has already been restored, so a log
    // level picked up by one test does not reach the next.
    void TearDown() override { vcodec::LoggerConfig::instance().reset(); }
    uint32_t read32(const char* key, bool refresh = false) {
        return *mConfig->getValue<uint32_t>(key, refresh);
    }

    std::shared_ptr<Config> mConfig;
    std::shared_ptr<ConfigValue> mWidth, mBitrate, mWide;
    // Declared last and so destroyed first, while the values it is bound to still exist.
    RecordingHelper mHelper;
};

TEST_F(ConfigTest, KeyAndPathReachTheSameValue) {
    mConfig->setValue<uint32_t>("raw.size.width", 1280, false);
    EXPECT_EQ(*mConfig->getValue<uint32_t>({"raw.size", "width"}, false), 1280u);
    mConfig->setValue<uint32_t>({"raw.size", "width"}, 720, false);
    EXPECT_EQ(read32("raw.size.width"), 720u);
    EXPECT_EQ(ConfigValueFactory::appendName({}), "");
}

TEST_F(ConfigTest, UnregisteredKeysAreIgnoredAndReadAsZero) {
    mConfig->setValue<uint32_t>("no.such.key", 5, true);
    auto value = mConfig->getValue<int32_t>("no.such.key", true);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 0);
    // Filled with nonzero bytes so that the zeros checked below must have been written by
    // getValueRaw; leaving the buffer alone would fail.
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    mConfig->getValueRaw({"no", "such"}, bytes, sizeof(bytes), false);
    for (uint8_t b : bytes) EXPECT_EQ(b, 0);
}

TEST_F(ConfigTest, LengthsThatDoNotMatchAreCutToTheSmaller) {
    // Eight bytes go into a 4-byte value. On a little-endian machine the first four bytes are the
    // low half, 0x55667788.
    mConfig->setValue<uint64_t>("coded.bitrate", 0x1122334455667788ull, false);
    EXPECT_EQ(read32("coded.bitrate"), 0x55667788u);
    mConfig->setValue<uint64_t>("wide", 0xAAAAAAAABBBBBBBBull, false);
    // The opposite case: four bytes go into an 8-byte value. Only the low half is replaced, and
    // 0xAAAAAAAA stays above it.
    mConfig->setValue<uint32_t>("wide", 0x01020304u, false);
    EXPECT_EQ(*mConfig->getValue<uint64_t>("wide", false), 0xAAAAAAAA01020304ull);
}

TEST_F(ConfigTest, SecondRegistrationKeepsTheFirstValue) {
    // create() still returns a usable value for a name already taken, but the store does not adopt
    // it. The 9 written by key reaches the first value, and this one keeps reading 0.
    auto second = ConfigValueFactory::create(mConfig, "coded.bitrate", 4);
    EXPECT_NE(mConfig->find("coded.bitrate"), second);
    mConfig->setValue<uint32_t>("coded.bitrate", 9, false);
    uint32_t detached = 1;
    second->read(&detached, 4);
    EXPECT_EQ(detached, 0u);
    EXPECT_FALSE(mConfig->registerConfigValue(second));
}

TEST_F(ConfigTest, WritesWithoutNotifyWaitForThePushAndPushOnlyOnce) {
    mConfig->setValue<uint32_t>("coded.bitrate", 4000000, false);
    EXPECT_EQ(mHelper.setters, 0);
    EXPECT_TRUE(mBitrate->changed());
    mConfig->push_all();
    // Width is bound to the same helper but was never written, so it adds no call: a push runs
    // setters only for changed values.
    EXPECT_EQ(mHelper.setters, 1);
    EXPECT_EQ(mHelper.word(0), 4000000u);
    EXPECT_FALSE(mBitrate->changed());
    // The first push cleared the flag, so there is nothing left to send.
    mConfig->push_all();
    EXPECT_EQ(mHelper.setters, 1);
}

TEST_F(ConfigTest, NotifiedWriteAppliesAtOnceAndReadsBackWhatTheRecordHolds) {
    RecordingHelper request(/*clearOnApply=*/true);
    auto sync = ConfigValueFactory::create(mConfig, "coding.request-sync-frame", 4);
    request.tagValues(sync.get(), 0);
    mConfig->setValue<uint32_t>("coding.request-sync-frame", 1, true);
    EXPECT_EQ(request.setters, 1);
    // With notify set, the write runs the setter and then the getter. The record zeroed itself in
    // between, so the 1 that was written reads back as 0.
    EXPECT_EQ(request.getters, 1);
    EXPECT_FALSE(sync->changed());
    EXPECT_EQ(read32("coding.request-sync-frame"), 0u);
}

TEST_F(ConfigTest, RefreshNeverOverwritesAWriteThatIsNotPushed) {
    mHelper.setWord(0, 111);
    EXPECT_EQ(read32("coded.bitrate", /*refresh=*/true), 111u);

    mConfig->setValue<uint32_t>("coded.bitrate", 222, false);
    // The record still holds 111 here. The unpushed 222 must win, both for a single refreshing
    // read and for refresh_all().
    EXPECT_EQ(read32("coded.bitrate", true), 222u);
    mConfig->refresh_all();
    EXPECT_EQ(read32("coded.bitrate"), 222u);
    EXPECT_TRUE(mBitrate->changed());

    mConfig->push_all();
    EXPECT_EQ(mHelper.word(0), 222u);
    // The push cleared the changed flag, so the refresh may now replace 222 with the driver's 333.
    mHelper.setWord(0, 333);
    mConfig->refresh_all();
    EXPECT_EQ(read32("coded.bitrate"), 333u);
}

TEST_F(ConfigTest, DupCopiesDetachedValuesThatKeepTheirListeners) {
    mConfig->push_all();
    // With true, dup copies only changed values; none is marked after the push, so the result is
    // empty. With false it copies all three values of the fixture.
    EXPECT_TRUE(mConfig->dup(nullptr, true)->values().empty());

    mConfig->setValue<uint32_t>("coded.bitrate", 5, false);
    auto changed = mConfig->dup(nullptr, true);
    EXPECT_EQ(changed->values().size(), 1u);
    EXPECT_TRUE(mBitrate->changed());  // the source's flags are untouched

    auto snapshot = mConfig->dup(nullptr, false);
    EXPECT_EQ(snapshot->values().size(), 3u);
    EXPECT_EQ(*snapshot->getValue<uint32_t>("coded.bitrate", false), 5u);
    mConfig->setValue<uint32_t>("coded.bitrate", 6, false);
    EXPECT_EQ(*snapshot->getValue<uint32_t>("coded.bitrate", false), 5u);
    // The source value is still marked as changed, but its copy starts unmarked. That is what lets
    // the snapshot's refresh below accept the driver's bytes.
    EXPECT_FALSE(snapshot->find("coded.bitrate")->changed());

    mHelper.setWord(0, 77);
    // The copy kept its binding to mHelper, so a refresh through the snapshot reads the live
    // record and gives 77, not the 5 it was copied with.
    EXPECT_EQ(*snapshot->getValue<uint32_t>("coded.bitrate", true), 77u);
}

TEST_F(ConfigTest, CopyFromWritesIntoItsArgument) {
    auto other = mConfig->dup(nullptr, false);
    mConfig->setValue<uint32_t>("coded.bitrate", 10, false);
    other->setValue<uint32_t>("raw.size.width", 20, false);
    // Data flows from mConfig into other, the reverse of what the name suggests. The width of 20
    // in other is overwritten with mConfig's 0, and mConfig itself does not change.
    mConfig->copyFrom(other);
    EXPECT_EQ(*other->getValue<uint32_t>("coded.bitrate", false), 10u);
    EXPECT_EQ(*other->getValue<uint32_t>("raw.size.width", false), 0u);
    EXPECT_EQ(read32("raw.size.width"), 0u);

    kyn::test::LogCapture capture;
    // A key that the target lacks is logged and not added to it.
    mConfig->copyFrom(std::make_shared<Config>());
    EXPECT_TRUE(capture.contains("[Config] Config not found: coded.bitrate"));
}

// The change count tells an engine whether a new snapshot would differ from its last one.
TEST_F(ConfigTest, ChangeCountGrowsOnlyWhenTheContentsChange) {
    struct Step {
        const char* what;
        std::function<void()> run;
        bool grows;
    };
    // The steps run in order on one store, and each starts from the state the previous one left.
    // Moving or removing a step changes what the later ones expect.
    const Step steps[] = {
            {"a write of new bytes", [&] { mConfig->setValue<uint32_t>("coded.bitrate", 8); },
             true},
            {"the same bytes again", [&] { mConfig->setValue<uint32_t>("coded.bitrate", 8); },
             false},
            {"a push that reads back the same", [&] { mConfig->push_all(); }, false},
            {"a refresh with the same bytes", [&] { mConfig->refresh_all(); }, false},
            {"a refresh with the driver's new bytes",
             [&] {
                 mHelper.setWord(0, 9);
                 mConfig->refresh_all();
             },
             true},
            {"a refresh that must keep an unpushed write",
             [&] {
                 // The value is already 9, so this write adds nothing to the count, yet it still
                 // marks the value as unpushed. The refresh must then keep 9 although the record
                 // says 10.
                 mConfig->setValue<uint32_t>("coded.bitrate", 9);
                 mHelper.setWord(0, 10);
                 mConfig->refresh_all();
             },
             false},
            {"a copy into the store", [&] { mConfig->copyFrom(mConfig->dup(nullptr, false)); },
             false},
            {"a new value", [&] { ConfigValueFactory::create(mConfig, "coded.frame-rate", 4); },
             true},
    };
    for (const auto& step : steps) {
        const uint64_t before = mConfig->changeCount();
        step.run();
        EXPECT_EQ(mConfig->changeCount() > before, step.grows) << step.what;
        // A step that changes nothing must not lower the count either.
        EXPECT_GE(mConfig->changeCount(), before) << step.what;
    }
}

TEST_F(ConfigTest, DumpWritesOnlyFromLevelFour) {
    {
        kyn::test::LogCapture capture;
        mConfig->dump("quiet");
        EXPECT_FALSE(capture.contains("quiet"));
    }
    kyn::test::ScopedProperty property("vendor.kyn.c2.enable.vcodec.log.Config", "4");
    // The order matters: the property is set, the logger settings are reset, and only then is the
    // store built that should see level 4.
    vcodec::LoggerConfig::instance().reset();
    auto loud = std::make_shared<Config>();
    ConfigValueFactory::create(loud, "coded.bitrate", 4);
    loud->setValue<int32_t>("coded.bitrate", -3, false);
    kyn::test::LogCapture capture;
    loud->dump("title");
    // Four-byte values are printed as signed numbers, hence -3. The store has a single value, so
    // the whole line can be predicted.
    EXPECT_TRUE(capture.contains("[Config] title{coded.bitrate,-3}"));
}

TEST(ConfigLifetimeTest, StoreAndSnapshotOutliveTheirBindings) {
    auto config = std::make_shared<Config>();
    auto value = ConfigValueFactory::create(config, "coded.bitrate", 4);
    std::shared_ptr<Config> snapshot;
    {
        RecordingHelper helper;
        helper.tagValues(value.get(), 0);
        // The count of 1 below shows that a snapshot adds no listener to the source value.
        snapshot = config->dup(nullptr, false);
        EXPECT_EQ(value->listenerCount(), 1u);
    }
    // The helper's destructor must remove its bindings. The notified write, push and refresh that
    // follow would otherwise call into a destroyed object, through the store or through the
    // snapshot.
    EXPECT_EQ(value->listenerCount(), 0u);
    config->setValue<uint32_t>("coded.bitrate", 8, true);
    config->push_all();
    EXPECT_EQ(*config->getValue<uint32_t>("coded.bitrate", true), 8u);
    // The snapshot was taken before the 8 was written, and with no binding left a refresh has
    // nothing to fetch, so it still reads 0.
    EXPECT_EQ(*snapshot->getValue<uint32_t>("coded.bitrate", true), 0u);
}

TEST(ConfigConcurrencyTest, AValueIsNeverReadHalfWritten) {
    auto config = std::make_shared<Config>();
    auto value = ConfigValueFactory::create(config, "coding.gop", 12);
    RecordingHelper helper;
    helper.tagValues(value.get(), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 0; i < 20000; ++i) {
            // Each write stores three equal words, so a reader that finds two different ones has
            // seen parts of two writes.
            const uint32_t words[3] = {i, i, i};
            config->setValueRaw("coding.gop", words, sizeof(words), false);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        config->push_all();
        uint32_t words[3];
        config->getValueRaw({"coding.gop"}, words, sizeof(words), false);
        if (words[0] != words[1] || words[1] != words[2]) ++torn;
        // The record is read without a lock. That works because the writer does not notify, so
        // setters run only in push_all() on this same thread.
        if (helper.word(0) != helper.word(4) || helper.word(4) != helper.word(8)) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

// A one-shot signal with a bounded wait, so a broken interleaving fails instead of hanging.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> guard(mLock);
        // Never cleared again, so a wait() that starts after raise() returns true at once and the
        // order of the two calls does not matter.
        mRaised = true;
        mCond.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mLock);
        // Returns false if ten seconds pass without the signal. The predicate also covers spurious
        // wakeups.
        return mCond.wait_for(lock, std::chrono::seconds(10), [&] { return mRaised; });
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mRaised = false;
};

// A binding that runs |onSetter| / |onGetter| before each copy.
class HookedHelper : public RecordingHelper {
public:
    void setter(ConfigValue& value) override {
        // The hook runs before the base copies anything, so a test can hold a thread between being
        // called and touching the value. An empty hook is skipped.
        if (onSetter) onSetter();
        RecordingHelper::setter(value);
    }
    void getter(ConfigValue& value) override {
        if (onGetter) onGetter();
        RecordingHelper::getter(value);
    }
    std::function<void()> onSetter, onGetter;
};

// A refresh that is inside the second binding's getter when the component writes and the worker
// pushes: the push has passed the first binding and waits for the second. The refresh must not
// put the driver's old bytes into the value, or the push sends them on and the write is gone.
TEST(ConfigConcurrencyTest, ARefreshOverlappingThePushNeverLosesTheWrite) {
    auto config = std::make_shared<Config>();
    auto value = ConfigValueFactory::create(config, "coded.bitrate", 4);
    HookedHelper first, second;
    // The tests depend on bindings being called in the order they were tagged: first, then second.
    first.tagValues(value.get(), 0);
    second.tagValues(value.get(), 0);

    Signal refreshInside, pushPassedFirst, letRefreshGo;
    bool refreshGated = false, pushSeen = false;
    second.onGetter = [&] {
        // Only the first getter call is held. Later ones, on whichever thread, pass straight
        // through and cannot block the test.
        if (refreshGated) return;
        refreshGated = true;
        refreshInside.raise();
        EXPECT_TRUE(letRefreshGo.wait());
    };
    first.onSetter = [&] {
        if (pushSeen) return;
        pushSeen = true;
        pushPassedFirst.raise();
    };

    std::thread refresher([&] { config->getValue<uint32_t>("coded.bitrate", true); });
    // The write must not start until the refresh is inside the second getter, otherwise the two
    // would not overlap.
    ASSERT_TRUE(refreshInside.wait());
    config->setValue<uint32_t>("coded.bitrate", 5000, false);
    std::thread pusher([&] { config->push_all(); });
    // The result is kept and asserted only after both joins, because leaving the test with a
    // joinable std::thread ends the process.
    const bool passed = pushPassedFirst.wait();
    letRefreshGo.raise();
    refresher.join();
    pusher.join();
    ASSERT_TRUE(passed);

    // Both records and the value must show 5000. If the stalled refresh had put old bytes into the
    // value, the second record would hold 0 while the first held 5000.
    EXPECT_EQ(first.word(0), 5000u);
    EXPECT_EQ(second.word(0), 5000u);
    EXPECT_EQ(*config->getValue<uint32_t>("coded.bitrate", false), 5000u);
    EXPECT_FALSE(value->changed());
}

// A write that lands while the setters run stays marked, so the next push sends it.
TEST(ConfigConcurrencyTest, AWriteDuringThePushIsPushedNext) {
    auto config = std::make_shared<Config>();
    auto value = ConfigValueFactory::create(config, "coded.bitrate", 4);
    HookedHelper helper;
    helper.tagValues(value.get(), 0);
    config->setValue<uint32_t>("coded.bitrate", 1, false);
    bool wrote = false;
    helper.onSetter = [&] {
        // Writes only once. Without this guard the second push would trigger another write, and
        // the value could never end up unmarked.
        if (wrote) return;
        wrote = true;
        // This setValue runs on the pushing thread from inside the setter, so a push must not hold
        // a lock here that would make setValue deadlock.
        config->setValue<uint32_t>("coded.bitrate", 2, false);
    };
    config->push_all();
    // The push may clear the mark only for the bytes it took. The 2 arrived after it began, so the
    // value must still count as changed.
    EXPECT_TRUE(value->changed());
    config->push_all();
    EXPECT_EQ(helper.word(0), 2u);
    EXPECT_FALSE(value->changed());
}

}  // namespace
