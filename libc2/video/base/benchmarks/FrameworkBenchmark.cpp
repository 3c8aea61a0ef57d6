// Costs of the framework's hot paths: one work through the encoder's two-stage workflow with
// empty hooks, from queue_nb to the listener, and one block taken from a warm pre-fetcher.
#include <benchmark/benchmark.h>

#include <cutils/properties.h>

#include <C2KynBufferManager.h>
#include <C2PlatformSupport.h>

#include "../tests/TestComponent.h"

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

void BM_WarmPrefetcherBlock(benchmark::State& state) {
    QuietLogs();
    auto bm = std::make_shared<C2KynBufferManager>(CreateBasicLinearBlockPool());
    bm->setBuffersParams(64 * 1024, 8, C2MemoryUsage(5));
    std::shared_ptr<C2LinearBlock> block;
    int id = 0;
    bm->fetchLinearBlock(&block, &id, nullptr);  // wakes the thread, which fills the stock
    bm->returnUnusedBuffer(id);
    for (auto _ : state) {
        if (bm->fetchLinearBlock(&block, &id, nullptr) != C2_OK) {
            state.SkipWithError("no block");
            break;
        }
        bm->returnFinishBuffer(id);
    }
}
BENCHMARK(BM_WarmPrefetcherBlock)->UseRealTime();

}  // namespace
}  // namespace android
