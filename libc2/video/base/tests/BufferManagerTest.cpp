/*
 * Tests how C2KynBufferManager stocks, lends and takes back linear blocks, using a pool whose
 * answers each test can script. The manager's own thread calls the pool while the test thread
 * fetches and returns blocks by id, so the tests poll with Eventually for things that must happen
 * and sleep before checking that something did not. The pool's call count is the main evidence of
 * what that thread did. Thread timings come from system properties that are set before the manager
 * is built.
 */
#include <C2KynBufferManager.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <C2PlatformSupport.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

#include "TestSync.h"

namespace android {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::Gate;

// A linear pool whose answers a test scripts per call; C2_OK hands out a real block.
class ScriptedPool : public C2BlockPool {
public:
    // Without a script every call succeeds. A script runs on whichever thread calls the pool, so
    // state it shares with the test needs its own synchronisation.
    explicit ScriptedPool(std::function<c2_status_t(int call)> script = nullptr)
        : mScript(std::move(script)) {}

    local_id_t getLocalId() const override { return BASIC_LINEAR; }
    C2Allocator::id_t getAllocatorId() const override { return 16; }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        // Counted before the script runs, so calls are numbered from 1, failures count too, and a
        // call blocked inside its script is already visible through calls().
        const int call = ++mCalls;
        mLastCapacity = capacity;
        mLastUsage = usage.expected;
        c2_status_t status = mScript ? mScript(call) : C2_OK;
        if (status != C2_OK) return status;
        return mBase->fetchLinearBlock(capacity, usage, block);
    }

    int calls() const { return mCalls.load(); }
    // Atomic because the manager's thread writes them while the test thread reads.
    std::atomic<uint32_t> mLastCapacity{0};
    std::atomic<uint64_t> mLastUsage{0};

private:
    const std::function<c2_status_t(int)> mScript;
    std::atomic<int> mCalls{0};
    std::shared_ptr<C2BlockPool> mBase = CreateBasicLinearBlockPool();
};

struct Lent {
    c2_status_t status;
    std::shared_ptr<C2LinearBlock> block;
    int id;
};

Lent Fetch(C2KynBufferManager& bm, std::function<void()> callback = nullptr) {
    // Start values that differ from a normal answer: an id of 0 after the call was written by the
    // manager, not left over from here.
    Lent lent{C2_CORRUPTED, nullptr, -1};
    lent.status = bm.fetchLinearBlock(&lent.block, &lent.id, std::move(callback));
    return lent;
}

TEST(BufferManagerTest, UnconfiguredManagerLendsNothing) {
    auto pool = std::make_shared<ScriptedPool>();
    auto bm = std::make_shared<C2KynBufferManager>(pool);
    EXPECT_FALSE(bm->isReady());
    EXPECT_EQ(Fetch(*bm).status, C2_TIMED_OUT);
    // With a callback, a fetch that finds nothing answers C2_OK with an empty block and id 0.
    // Callers must test the block, as the status alone doesn't prove that one was lent.
    Lent withCallback = Fetch(*bm, [] {});
    EXPECT_EQ(withCallback.status, C2_OK);
    EXPECT_EQ(withCallback.block, nullptr);
    EXPECT_EQ(withCallback.id, 0);
    EXPECT_EQ(pool->calls(), 0);
    EXPECT_EQ(bm->setBuffersParams(0, 12, C2MemoryUsage(1)), C2_CORRUPTED);
    EXPECT_EQ(bm->setBuffersParams(4096, 0, C2MemoryUsage(1)), C2_CORRUPTED);
    EXPECT_FALSE(bm->isReady());
}

TEST(BufferManagerTest, StockFillsToTheCountAndTheCallbackFiresOnce) {
    auto pool = std::make_shared<ScriptedPool>();
    auto bm = std::make_shared<C2KynBufferManager>(pool);
    ASSERT_EQ(bm->setBuffersParams(4096, 3, C2MemoryUsage(0x30)), C2_OK);
    EXPECT_TRUE(bm->isReady());

    Lent first = Fetch(*bm);
    ASSERT_EQ(first.status, C2_OK);
    ASSERT_NE(first.block, nullptr);
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(first.block->size(), 4096u);
    EXPECT_EQ(pool->mLastUsage.load(), 0x30u);
    // One block lent plus two stocked makes the configured three.
    ASSERT_TRUE(Eventually([&] { return pool->calls() == 3; }));
    // Gives the thread time to fetch a fourth block if it were going to.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool->calls(), 3);  // lent + stocked never exceed the count

    EXPECT_EQ(Fetch(*bm).id, 1);
    EXPECT_EQ(Fetch(*bm).id, 2);
    std::shared_ptr<C2LinearBlock> found;
    EXPECT_EQ(bm->findBufferById(found, 1), C2_OK);
    EXPECT_EQ(bm->findBufferById(found, 7), C2_NOT_FOUND);

    // Everything lent: no wait without a callback.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(*bm).status, C2_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 80ms);

    std::atomic<int> firstCalls{0}, secondCalls{0};
    Lent waiting = Fetch(*bm, [&] { ++firstCalls; });
    EXPECT_EQ(waiting.status, C2_OK);
    EXPECT_EQ(waiting.block, nullptr);
    EXPECT_EQ(waiting.id, 0);
    Fetch(*bm, [&] { ++secondCalls; });  // replaces the first
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(secondCalls.load(), 0);

    // Frees one of the three lent places: the thread makes a fourth pool call, and the new block
    // triggers the callback registered last.
    bm->returnFinishBuffer(1);
    ASSERT_TRUE(Eventually([&] { return secondCalls.load() == 1; }));
    // A second firing, or a late one of the replaced callback, would show up in this pause.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(secondCalls.load(), 1);
    EXPECT_EQ(firstCalls.load(), 0);
    EXPECT_EQ(Fetch(*bm).id, 3);  // ids go on counting
}

TEST(BufferManagerTest, ReconfigurationKeepsOrDropsBlocks) {
    kyn::test::LogCapture log;
    auto pool = std::make_shared<ScriptedPool>();
    auto bm = std::make_shared<C2KynBufferManager>(pool);
    ASSERT_EQ(bm->setBuffersParams(1024, 2, C2MemoryUsage(1)), C2_OK);
    Lent a = Fetch(*bm);
    ASSERT_EQ(a.status, C2_OK);
    ASSERT_TRUE(Eventually([&] { return pool->calls() == 2; }));

    ASSERT_EQ(bm->setBuffersParams(1024, 2, C2MemoryUsage(1)), C2_OK);  // same values
    std::shared_ptr<C2LinearBlock> found;
    EXPECT_EQ(bm->findBufferById(found, a.id), C2_OK);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool->calls(), 2);

    // A changed size drops even the block that is still lent, so its later return finds no entry
    // and is only logged.
    ASSERT_EQ(bm->setBuffersParams(2048, 2, C2MemoryUsage(1)), C2_OK);  // new size
    EXPECT_EQ(bm->findBufferById(found, a.id), C2_NOT_FOUND);
    bm->returnFinishBuffer(a.id);
    EXPECT_TRUE(log.contains("Release block id 0 not found."));
    Lent b = Fetch(*bm);
    ASSERT_EQ(b.status, C2_OK);
    // Ids 0 and 1 went to the blocks of the first size, and numbering doesn't restart on
    // reconfiguration.
    EXPECT_GE(b.id, 2);
    EXPECT_EQ(b.block->size(), 2048u);

    {
        // The property wins over the count asked for.
        kyn::test::ScopedProperty count("vendor.kyn.c2.bm.buffer.count", "4");
        // The manager already exists here, so the count property takes effect when the parameters
        // are set. With the requested 12, the fifth fetch below would get a block instead of
        // timing out.
        ASSERT_EQ(bm->setBuffersParams(512, 12, C2MemoryUsage(1)), C2_OK);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(Fetch(*bm).status, C2_OK) << i;
        EXPECT_EQ(Fetch(*bm).status, C2_TIMED_OUT);  // all four lent
    }
}

// The eleventh C2_BAD_VALUE in a row marks the manager not ready; a success makes it ready again.
TEST(BufferManagerTest, RunOfBadValues) {
    // The gates hold the fetch thread inside calls 11 and 12, so the state between two answers can
    // be checked without racing it. They are declared before the manager because its thread may
    // still use them until it is destroyed.
    Gate eleventh, twelfth;
    auto pool = std::make_shared<ScriptedPool>([&](int call) {
        if (call == 11) eleventh.wait();
        if (call == 12) {
            twelfth.wait();
            return C2_OK;
        }
        return call <= 11 ? C2_BAD_VALUE : C2_OK;
    });
    auto bm = std::make_shared<C2KynBufferManager>(pool);
    ASSERT_EQ(bm->setBuffersParams(1024, 2, C2MemoryUsage(1)), C2_OK);
    EXPECT_EQ(Fetch(*bm, [] {}).status, C2_OK);  // wakes the thread
    // Call 11 has begun but not answered, so exactly ten failures have been delivered.
    ASSERT_TRUE(Eventually([&] { return pool->calls() == 11; }));
    EXPECT_EQ(Fetch(*bm, [] {}).status, C2_OK);  // ten failures: still ready
    eleventh.open();
    // The start of call 12 proves that the eleventh failure has been handled.
    ASSERT_TRUE(Eventually([&] { return pool->calls() == 12; }));
    EXPECT_EQ(Fetch(*bm, [] {}).status, C2_BAD_VALUE);
    twelfth.open();
    // Polled, because the manager handles the success only after the pool call has returned.
    ASSERT_TRUE(Eventually([&] { return Fetch(*bm, [] {}).status == C2_OK; }));
    EXPECT_TRUE(bm->isReady());
}

// A pool that fails at once with another status than C2_BAD_VALUE is asked again only after the
// slow fetch barrier, even with no fetch barrier set: the fetch thread does not spin on it.
TEST(BufferManagerTest, BacksOffFromAPoolThatFailsAtOnce) {
    kyn::test::ScopedProperty barrier("vendor.kyn.c2.bm.fetch.barrier", "0");
    kyn::test::ScopedProperty slow("vendor.kyn.c2.bm.slow.fetch.barrier", "40");
    for (c2_status_t status : {C2_NO_MEMORY, C2_CORRUPTED}) {
        SCOPED_TRACE(status);
        std::mutex lock;
        std::vector<std::chrono::steady_clock::time_point> times;
        auto pool = std::make_shared<ScriptedPool>([&](int) {
            std::lock_guard<std::mutex> guard(lock);
            times.push_back(std::chrono::steady_clock::now());
            return status;
        });
        auto bm = std::make_shared<C2KynBufferManager>(pool);
        ASSERT_EQ(bm->setBuffersParams(1024, 2, C2MemoryUsage(1)), C2_OK);
        Fetch(*bm);  // wakes the thread; the failures leave the stock empty
        // Three calls give at least two gaps to measure.
        ASSERT_TRUE(Eventually([&] { return pool->calls() >= 3; }));
        // Destroys the manager first, so that its thread adds no more times during the evaluation.
        bm.reset();
        std::lock_guard<std::mutex> guard(lock);
        auto shortest = std::chrono::steady_clock::duration::max();
        for (size_t i = 1; i < times.size(); ++i) {
            shortest = std::min(shortest, times[i] - times[i - 1]);
        }
        // Leaves 5 ms of tolerance below the 40 ms barrier. A spinning thread would give gaps near
        // zero.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(shortest).count(), 35)
                << times.size() << " calls";
    }
}

TEST(BufferManagerTest, ParksWhenIdleAndWakesOnRequest) {
    kyn::test::ScopedProperty timeout("vendor.kyn.c2.bm.thread.timeout", "100");
    auto pool = std::make_shared<ScriptedPool>();
    auto bm = std::make_shared<C2KynBufferManager>(pool);
    ASSERT_EQ(bm->setBuffersParams(1024, 3, C2MemoryUsage(1)), C2_OK);
    std::vector<int> lent;
    for (int i = 0; i < 3; ++i) {
        Lent l = Fetch(*bm);
        ASSERT_EQ(l.status, C2_OK);
        lent.push_back(l.id);
    }
    ASSERT_EQ(pool->calls(), 3);

    // No requests for longer than the thread timeout. The requests above left the idle
    // semaphore released, so the thread refills twice more before it really parks.
    std::this_thread::sleep_for(250ms);
    // An unused block isn't put back into stock: its place is refilled by a new pool call, which
    // the count reveals.
    bm->returnUnusedBuffer(lent[0]);
    ASSERT_TRUE(Eventually([&] { return pool->calls() == 4; }));
    bm->returnUnusedBuffer(lent[1]);
    ASSERT_TRUE(Eventually([&] { return pool->calls() == 5; }));
    std::this_thread::sleep_for(50ms);
    bm->returnUnusedBuffer(lent[2]);
    // Longer than the 100 ms thread timeout, so a thread that merely waited would have noticed the
    // free place by now.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(pool->calls(), 5);  // parked: a return does not wake it

    Lent next = Fetch(*bm);  // a request does
    ASSERT_EQ(next.status, C2_OK);
    // After the fetch one block is lent and one stocked, so a single pool call restores the three.
    EXPECT_TRUE(Eventually([&] { return pool->calls() == 6; }));
}

TEST(BufferManagerTest, ShutsDownPromptly) {
    struct Case {
        const char* name;
        const char* threadTimeout;
        int count;
    };
    // The 5000 ms timeouts far exceed the 500 ms limit, so destruction must interrupt the wait
    // instead of sitting it out. With 10 ms, the thread has time to park during the 60 ms sleep
    // below.
    const Case cases[] = {
            {"waiting on a full stock", "5000", 1},
            {"parked", "10", 1},
            {"never configured", "5000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyn::test::ScopedProperty timeout("vendor.kyn.c2.bm.thread.timeout", c.threadTimeout);
        auto pool = std::make_shared<ScriptedPool>();
        auto bm = std::make_shared<C2KynBufferManager>(pool);
        if (c.count) {
            ASSERT_EQ(bm->setBuffersParams(1024, c.count, C2MemoryUsage(1)), C2_OK);
            ASSERT_EQ(Fetch(*bm).status, C2_OK);
        }
        std::this_thread::sleep_for(60ms);
        auto before = std::chrono::steady_clock::now();
        bm.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    }
}

TEST(BufferManagerTest, WritesBlockRecordsToTheProfiler) {
    char dir[] = "/tmp/kyn-bm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/profile.dat";
    {
        auto profiler = std::make_shared<c2kynprofiler::Profiler>(file, 1);
        auto pool = std::make_shared<ScriptedPool>(
                [](int call) { return call == 1 ? C2_TIMED_OUT : C2_OK; });
        auto bm = std::make_shared<C2KynBufferManager>(pool);
        bm->setProfiler(profiler);
        ASSERT_EQ(bm->setBuffersParams(1024, 1, C2MemoryUsage(1)), C2_OK);
        ASSERT_TRUE(Eventually([&] { return Fetch(*bm).status == C2_OK; }));
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Removed before the checks, so a failed expectation leaves nothing behind; the directory must
    // be empty for rmdir.
    unlink(file.c_str());
    rmdir(dir);
    // Event names are stored as plain text in the binary records, so a substring search finds them
    // without parsing.
    EXPECT_NE(bytes.find("fetchLinearBlock"), std::string::npos);
    EXPECT_NE(bytes.find("appendBuffer"), std::string::npos);
    EXPECT_NE(bytes.find("getAvaiableBlock"), std::string::npos);
    EXPECT_NE(bytes.find("component"), std::string::npos);
}

}  // namespace
}  // namespace android
