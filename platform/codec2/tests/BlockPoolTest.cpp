// The pool registry behind GetCodec2BlockPool, the basic pools and the scripted test pool.
#include <C2PlatformSupport.h>
#include <codec2test/ScriptedBlockPool.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using kyn::c2test::ScriptedBlockPool;

// The registry test expects C2_NOT_FOUND for this id before it registers anything, so the id must
// not belong to a basic pool.
constexpr C2BlockPool::local_id_t kTestPoolId = C2BlockPool::local_id_t(0x1234);
const C2MemoryUsage kUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);

class BlockPoolTest : public testing::Test {
protected:
    // Registrations and injected statuses live behind free functions, not in the fixture, so they
    // would leak into the next test. Resetting in the destructor also covers a test that an ASSERT
    // ended early.
    ~BlockPoolTest() override { android::ResetCodec2BlockPoolsForTesting(); }
};

TEST_F(BlockPoolTest, BasicPoolsAnswerTheirIdsAndKinds) {
    std::shared_ptr<C2BlockPool> linear, graphic;
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &linear));
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &graphic));
    EXPECT_EQ(C2BlockPool::BASIC_LINEAR, linear->getLocalId());
    EXPECT_EQ(android::C2PlatformAllocatorStore::ION, linear->getAllocatorId());
    EXPECT_EQ(C2BlockPool::BASIC_GRAPHIC, graphic->getLocalId());
    EXPECT_EQ(android::C2PlatformAllocatorStore::GRALLOC, graphic->getAllocatorId());

    std::shared_ptr<C2LinearBlock> lb;
    std::shared_ptr<C2CircularBlock> cb;
    std::shared_ptr<C2GraphicBlock> gb;
    // The fence passed to a fetch is an output. Whatever it held before, it must be ready after a
    // successful basic fetch, so the caller may use the block at once.
    C2Fence fence = _C2FenceFactory::CreateSyncFence(-1);
    EXPECT_EQ(C2_OK, linear->fetchLinearBlock(100, kUsage, &lb));
    EXPECT_EQ(C2_OK, linear->fetchLinearBlock(100, kUsage, &lb, &fence));
    EXPECT_TRUE(fence.ready());
    EXPECT_EQ(C2_OK, linear->fetchCircularBlock(100, kUsage, &cb));
    EXPECT_EQ(100u, cb->size());
    EXPECT_EQ(C2_OK, graphic->fetchGraphicBlock(16, 16, 0x1000, kUsage, &gb));
    EXPECT_EQ(C2_OK, graphic->fetchGraphicBlock(16, 16, 0x1000, kUsage, &gb, &fence));
    // Each pool hands out only its own kind.
    EXPECT_EQ(C2_OMITTED, linear->fetchGraphicBlock(16, 16, 0x1000, kUsage, &gb));
    EXPECT_EQ(C2_OMITTED, graphic->fetchLinearBlock(100, kUsage, &lb));
    EXPECT_EQ(C2_OMITTED, graphic->fetchCircularBlock(100, kUsage, &cb));
}

TEST_F(BlockPoolTest, RegistryServesRegisteredPoolsAndInjectedFailures) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_NOT_FOUND, android::GetCodec2BlockPool(kTestPoolId, nullptr, &pool));
    EXPECT_EQ(nullptr, pool);

    auto scripted = std::make_shared<ScriptedBlockPool>(
            kTestPoolId, android::C2PlatformAllocatorStore::BUFFERQUEUE);
    android::SetCodec2BlockPoolForTesting(kTestPoolId, scripted);
    // The lookup must give back the very object that was registered, not a wrapper or a copy, so
    // the next check compares pointers.
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(kTestPoolId, nullptr, &pool));
    EXPECT_EQ(scripted, pool);
    EXPECT_EQ(kTestPoolId, pool->getLocalId());
    EXPECT_EQ(18u, pool->getAllocatorId());

    // A registration replaces a basic pool too.
    auto graphic = std::make_shared<ScriptedBlockPool>(C2BlockPool::BASIC_GRAPHIC, 17);
    android::SetCodec2BlockPoolForTesting(C2BlockPool::BASIC_GRAPHIC, graphic);
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    EXPECT_EQ(graphic, pool);

    // An injected status wins and leaves the caller's pointer alone.
    android::SetCodec2BlockPoolStatusForTesting(kTestPoolId, C2_NO_MEMORY);
    // Without this reset the pointer would still hold the graphic pool from the lookup above, and
    // the null check below could not show that the failing call wrote nothing.
    pool.reset();
    EXPECT_EQ(C2_NO_MEMORY, android::GetCodec2BlockPool(kTestPoolId, nullptr, &pool));
    EXPECT_EQ(nullptr, pool);
    // Setting C2_OK clears the injected failure. The scripted pool registered earlier was only
    // masked by it, so the next lookup succeeds without registering again.
    android::SetCodec2BlockPoolStatusForTesting(kTestPoolId, C2_OK);
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(kTestPoolId, nullptr, &pool));

    // Removing a registration brings the basic pool back; reset forgets everything.
    android::SetCodec2BlockPoolForTesting(C2BlockPool::BASIC_GRAPHIC, nullptr);
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    EXPECT_NE(graphic, pool);
    android::ResetCodec2BlockPoolsForTesting();
    // The scripted pool was still registered for this id until the reset, so C2_NOT_FOUND here
    // shows that the reset dropped it.
    EXPECT_EQ(C2_NOT_FOUND, android::GetCodec2BlockPool(kTestPoolId, nullptr, &pool));
}

TEST_F(BlockPoolTest, ScriptedPoolAnswersItsScriptThenTheDefault) {
    ScriptedBlockPool pool(kTestPoolId, 16);
    // The second call to script() appends to the first, so these two C2_BAD_VALUE answers come out
    // before the three that follow. The entry {C2_OK, false} reports success but hands out no
    // block.
    pool.script(C2_BAD_VALUE, 2);
    pool.script({{C2_OK, false}, {C2_TIMED_OUT}, {C2_OK}});
    pool.setDefault({C2_BLOCKING});

    struct Want {
        c2_status_t status;
        bool block;
    };
    // Seven fetches: two repeated failures, the three listed answers, then the default twice,
    // which shows that the default does not run out. Only the fifth fetch yields a block.
    const Want wants[] = {{C2_BAD_VALUE, false}, {C2_BAD_VALUE, false}, {C2_OK, false},
                          {C2_TIMED_OUT, false}, {C2_OK, true},         {C2_BLOCKING, false},
                          {C2_BLOCKING, false}};
    for (const Want& want : wants) {
        std::shared_ptr<C2LinearBlock> block;
        EXPECT_EQ(want.status, pool.fetchLinearBlock(4096, C2MemoryUsage(5), &block));
        EXPECT_EQ(want.block, block != nullptr);
        if (block) {
            EXPECT_EQ(4096u, block->size());
        }
    }
    // Failed fetches count too: all seven are recorded, although one block came out.
    EXPECT_EQ(7, pool.linearFetches());
    EXPECT_EQ(4096u, pool.lastFetch().capacity);
    EXPECT_EQ(5u, pool.lastFetch().usage);

    // The script is shared by every kind of fetch; graphic fetches give real pictures.
    pool.script({{C2_OK}});
    std::shared_ptr<C2GraphicBlock> picture;
    // The earlier script is used up, so this fetch would get the C2_BLOCKING default without the
    // entry just added.
    EXPECT_EQ(C2_OK, pool.fetchGraphicBlock(64, 32, 0x32315659, C2MemoryUsage(0x100), &picture));
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(64u, picture->width());
    EXPECT_EQ(1, pool.graphicFetches());
    EXPECT_EQ(0x32315659u, pool.lastFetch().format);
    EXPECT_EQ(0x100u, pool.lastFetch().usage);
    // The total spans both kinds: seven linear fetches and one graphic fetch.
    EXPECT_EQ(8, pool.fetches());
}

TEST_F(BlockPoolTest, HeldPoolBlocksFetchesUntilReleased) {
    ScriptedBlockPool pool(kTestPoolId, 16);
    // The hold must come before the thread starts, or the fetch could finish before there is
    // anything to wait for.
    pool.hold();
    auto fetch = std::async(std::launch::async, [&pool] {
        std::shared_ptr<C2LinearBlock> block;
        return pool.fetchLinearBlock(64, C2MemoryUsage(5), &block);
    });
    // Waiting until the caller is inside the pool gives the timeout check below its meaning.
    // Otherwise it could pass merely because the thread had not started yet.
    ASSERT_TRUE(pool.waitForWaiting(1, 5000));
    EXPECT_EQ(std::future_status::timeout, fetch.wait_for(std::chrono::milliseconds(20)));
    EXPECT_EQ(1, pool.waiting());
    pool.release();
    EXPECT_EQ(C2_OK, fetch.get());
    EXPECT_EQ(0, pool.waiting());
}

TEST_F(BlockPoolTest, DestroyingAHeldPoolLetsItsCallersGo) {
    auto pool = std::make_unique<ScriptedBlockPool>(kTestPoolId, 16);
    pool->hold();
    // The thread gets a raw pointer because the main thread resets the unique_ptr while the fetch
    // is still running. Reading the unique_ptr from both threads would be a race.
    ScriptedBlockPool* raw = pool.get();
    auto fetch = std::async(std::launch::async, [raw] {
        std::shared_ptr<C2LinearBlock> block;
        return raw->fetchLinearBlock(64, C2MemoryUsage(5), &block);
    });
    // The fetch must already be waiting inside the pool before the reset. A call that began later
    // would use a destroyed object.
    ASSERT_TRUE(pool->waitForWaiting(1, 5000));
    pool.reset();  // waits until the caller has left the pool
    ASSERT_EQ(std::future_status::ready, fetch.wait_for(std::chrono::seconds(5)));
    // A caller let go by destruction gets C2_CANCELED, which sets it apart from release(), where
    // the held fetch goes on to its normal C2_OK.
    EXPECT_EQ(C2_CANCELED, fetch.get());
}

}  // namespace
