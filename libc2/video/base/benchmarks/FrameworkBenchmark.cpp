// Costs of the framework's hot paths: one work through the encoder's two-stage workflow with
// empty hooks, from queue_nb to the listener, and one block taken from a pre-fetcher's full stock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cutils/properties.h>

#include <C2KynBufferManager.h>
#include <C2PlatformSupport.h>

#include <TestComponent.h>

namespace android {
namespace {

void QuietLogs() {
    property_set("vendor.kyn.c2.enable.comp.log", "0");
    property_set("vendor.kyn.c2.enable.bm.log", "0");
}

void BM_EncoderWorkflowQueueToListener(benchmark::State& state) {
    QuietLogs();
    auto intf = std::make_shared<test::FakeInterface>();
    auto comp = std::make_shared<test::TestComponent>(intf);
    auto listener = std::make_shared<test::RecordingListener>();
    comp->setListener_vb(listener, C2_MAY_BLOCK);
    comp->workflow = std::vector<std::string>{"preprocess", "process"};
    if (comp->start() != C2_OK) {
        state.SkipWithError("start failed");
        return;
    }
    uint64_t index = 0;
    for (auto _ : state) {
        ++index;
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(test::MakeWork(index, index * 33333));
        comp->queue_nb(&items);
        if (!listener->waitForWorks(1)) {
            state.SkipWithError("work not delivered");
            break;
        }
        state.PauseTiming();
        listener->takeWorks();
        state.ResumeTiming();
    }
    comp->stop();
}
BENCHMARK(BM_EncoderWorkflowQueueToListener)->UseRealTime();

// A pool that counts the blocks the pre-fetcher's thread took from it, so that the benchmark
// can tell when the stock is full again.
class CountingPool : public C2BlockPool {
public:
    explicit CountingPool(std::shared_ptr<C2BlockPool> pool) : mPool(std::move(pool)) {}
    local_id_t getLocalId() const override { return mPool->getLocalId(); }
    C2Allocator::id_t getAllocatorId() const override { return mPool->getAllocatorId(); }
    using C2BlockPool::fetchLinearBlock;
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        const c2_status_t err = mPool->fetchLinearBlock(capacity, usage, block);
        if (err == C2_OK) mFetched.fetch_add(1);
        return err;
    }
    // Whether |count| blocks were fetched, waiting at most a second.
    bool waitForFetched(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (mFetched.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return true;
    }

private:
    std::shared_ptr<C2BlockPool> mPool;
    std::atomic<int> mFetched{0};
};

// One block taken from a full stock. Between two measured fetches, untimed, the block goes back
// and the benchmark waits until the fetch thread has replaced it, so that the fetch never waits
// for the pool: what is measured is the hit, not how fast the thread refills the stock.
void BM_WarmPrefetcherStockHit(benchmark::State& state) {
    QuietLogs();
    constexpr int kStock = 8;
    auto pool = std::make_shared<CountingPool>(CreateBasicLinearBlockPool());
    auto bm = std::make_shared<C2KynBufferManager>(pool);
    bm->setBuffersParams(64 * 1024, kStock, C2MemoryUsage(5));
    std::shared_ptr<C2LinearBlock> block;
    int id = 0;
    bm->fetchLinearBlock(&block, &id, nullptr);  // wakes the thread, which fills the stock
    block.reset();
    bm->returnUnusedBuffer(id);
    int dropped = 1;  // blocks that left the stock for good, each replaced by the thread
    for (auto _ : state) {
        state.PauseTiming();
        if (!pool->waitForFetched(kStock + dropped)) {
            state.SkipWithError("the stock was not refilled");
            break;
        }
        state.ResumeTiming();
        if (bm->fetchLinearBlock(&block, &id, nullptr) != C2_OK) {
            state.SkipWithError("no block");
            break;
        }
        state.PauseTiming();
        block.reset();
        bm->returnFinishBuffer(id);
        ++dropped;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WarmPrefetcherStockHit)->UseRealTime();

}  // namespace
}  // namespace android
