/*
 * Exercises WorkStash, which keeps a queue of entries for each key. Entries go in with pushBack()
 * and are looked at or removed from the front, oldest first, while clear() and takeAll() empty all
 * keys at once. The frame data lives on each test's stack and serves mainly as an address to
 * recognise an entry by. The last test covers the recursive lock that a caller may hold over
 * several calls.
 */
#include <C2KynWorkStash.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <testsupport/LogCapture.h>

namespace android {
namespace {

// The entry keeps the bare input pointer, so the frame data must outlive its use. Without a token
// argument it gets a fresh one, so the token is not null in either case.
std::shared_ptr<WorkStash::Entry> MakeEntry(C2FrameData* input, uint64_t frameIndex,
                                            std::shared_ptr<uint32_t> token = nullptr) {
    auto entry = std::make_shared<WorkStash::Entry>();
    entry->frameIndex = frameIndex;
    entry->input = input;
    entry->token = token ? token : std::make_shared<uint32_t>(0);
    return entry;
}

TEST(WorkStashTest, EntriesOfAKeyComeBackInOrder) {
    WorkStash stash;
    C2FrameData a, b, c;
    stash.pushBack(10, MakeEntry(&a, 1));
    stash.pushBack(10, MakeEntry(&b, 2));
    stash.pushBack(20, MakeEntry(&c, 3));

    EXPECT_EQ(stash.front(10)->frameIndex, 1u);
    auto first = stash.popFront(10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frameIndex, 1u);
    EXPECT_EQ(first->input, &a);
    auto second = stash.popFront(10);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frameIndex, 2u);
    // The key went with its last entry; the other key is untouched.
    EXPECT_EQ(stash.front(10), nullptr);
    EXPECT_EQ(stash.popFront(10), nullptr);
    EXPECT_EQ(stash.front(20)->frameIndex, 3u);
    stash.clear();
    EXPECT_EQ(stash.front(20), nullptr);
}

// What an engine reset leaves behind: every entry, each key's in order, and an empty stash.
TEST(WorkStashTest, TakeAllEmptiesTheStash) {
    WorkStash stash;
    C2FrameData a, b, c;
    stash.pushBack(10, MakeEntry(&a, 1));
    stash.pushBack(20, MakeEntry(&c, 3));
    stash.pushBack(10, MakeEntry(&b, 2));

    std::vector<std::shared_ptr<WorkStash::Entry>> taken = stash.takeAll();
    ASSERT_EQ(taken.size(), 3u);
    // Only the order within key 10 is checked, with an entry of key 20 pushed in between; the
    // order of the keys among themselves is left open.
    std::vector<uint64_t> ofKey10;
    for (const auto& entry : taken) {
        if (entry->input != &c) ofKey10.push_back(entry->frameIndex);
    }
    EXPECT_EQ(ofKey10, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(stash.front(10), nullptr);
    EXPECT_EQ(stash.front(20), nullptr);
    EXPECT_TRUE(stash.takeAll().empty());
}

TEST(WorkStashTest, PopFrontMovesTheTokenOutOfTheStoredEntry) {
    WorkStash stash;
    C2FrameData input;
    auto token = std::make_shared<uint32_t>(7);
    stash.pushBack(1, MakeEntry(&input, 5, token));
    stash.pushBack(1, MakeEntry(&input, 6, token));  // a second sub-frame of one work

    // Shares the stored entry and keeps it alive after the pop, which makes the change to it
    // visible.
    std::shared_ptr<WorkStash::Entry> seen = stash.front(1);
    auto popped = stash.popFront(1);
    EXPECT_EQ(popped->token, token);
    EXPECT_EQ(seen->token, nullptr);
    // A move keeps the count at the 3 it had before the pop; copying the token would have made it
    // 4.
    EXPECT_EQ(token.use_count(), 3);  // ours, the popped copy, the second entry
}

// An entry with a null input and a null entry are refused alike, with the same message, hence two
// matches.
TEST(WorkStashTest, RefusesEntriesWithoutInput) {
    kyn::test::LogCapture log;
    WorkStash stash;
    stash.pushBack(3, MakeEntry(nullptr, 1));
    stash.pushBack(3, nullptr);
    EXPECT_EQ(stash.front(3), nullptr);
    EXPECT_EQ(log.find("pushBack: input cannot be null.").size(), 2u);
}

TEST(WorkStashTest, PrintStashIsSilentAtLevelZero) {
    kyn::test::LogCapture log;
    WorkStash stash;
    C2FrameData input;
    stash.pushBack(3, MakeEntry(&input, 1));
    stash.mLogLevel = 0;
    stash.printStash();
    EXPECT_FALSE(log.contains("printStash"));
    // Same stash and same entry, so the level alone makes the difference.
    stash.mLogLevel = 1;
    stash.printStash();
    EXPECT_TRUE(log.contains("printStash: key=3, frameIndex=1"));
}

// The owner holds the lock across look-ups: another thread waits, the owner's own calls nest.
TEST(WorkStashTest, HeldLockBlocksOtherThreadsOnly) {
    WorkStash stash;
    C2FrameData input;
    // Declared outside the block on purpose: the destructor of a std::async future waits for its
    // task. Inside, it would run before the guard's and wait for a thread that needs the held
    // lock.
    std::future<void> other;
    std::atomic<bool> done{false};
    {
        std::lock_guard<std::recursive_mutex> guard(stash.lock());
        stash.pushBack(1, MakeEntry(&input, 1));
        EXPECT_NE(stash.front(1), nullptr);
        other = std::async(std::launch::async, [&] {
            stash.pushBack(2, MakeEntry(&input, 2));
            done = true;
        });
        // The time-out is the expected result: the task is still stuck in pushBack().
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_FALSE(done);
    }
    other.get();
    EXPECT_NE(stash.front(2), nullptr);
}

}  // namespace
}  // namespace android
