// Costs paid on every frame: a configuration write pushed to its binding, a read, a Tasklet
// post-and-wait round trip, and the hand-off of one task to a worker that sleeps, beside the
// same hand-off to a bare thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/ConfigValueHelper.h>
#include <vcodec/util/Tasklet.h>

namespace {

// A store registered with every key, each bound to a driver record, as an engine makes it.
struct BoundStore {
    BoundStore() : config(std::make_shared<vcodec::Config>()) {
        for (const auto& info : vcodec::configKeyTable()) {
            std::vector<std::shared_ptr<vcodec::ConfigValue>> values;
            if (info.fields.empty()) {
                values.push_back(vcodec::ConfigValueFactory::create(config, info.key, info.bytes));
            } else {
                for (const char* field : info.fields) {
                    values.push_back(vcodec::ConfigValueFactory::create(config, {info.key, field},
                                                                        info.bytes));
                }
            }
            for (auto& value : values) {
                if (config->find(value->name().c_str()) != value) continue;
                items.push_back(std::make_unique<vcodec::ConfigValueHelper>(
                        static_cast<uint8_t*>(nullptr), value->size()));
                items.back()->tagValues(value.get(), 0);
            }
        }
    }
    std::shared_ptr<vcodec::Config> config;
    std::vector<std::unique_ptr<vcodec::ConfigValueHelper>> items;
};

void BM_SetValueAndPushAll(benchmark::State& state) {
    BoundStore store;
    uint32_t bitrate = 1000000;
    for (auto _ : state) {
        store.config->setValue<uint32_t>(vcodec::keys::kCodedBitrate, ++bitrate, false);
        store.config->push_all();
    }
}
BENCHMARK(BM_SetValueAndPushAll);

void BM_GetValue(benchmark::State& state) {
    BoundStore store;
    store.config->setValue<uint32_t>(vcodec::keys::kCodedBitrate, 1000000, false);
    for (auto _ : state) {
        auto value = store.config->getValue<uint32_t>(vcodec::keys::kCodedBitrate, false);
        benchmark::DoNotOptimize(*value);
    }
}
BENCHMARK(BM_GetValue);

struct Counter {
    int count = 0;
    void tick() { ++count; }
};

void BM_TaskletPostAndWait(benchmark::State& state) {
    vcodec::util::Tasklet tasklet;
    tasklet.start();
    tasklet.setName("Benchmark");
    Counter counter;
    for (auto _ : state) {
        tasklet.postAndWait("tick", &Counter::tick, &counter);
    }
    tasklet.stop(1);
    benchmark::DoNotOptimize(counter.count);
}
BENCHMARK(BM_TaskletPostAndWait)->UseRealTime();

// From the post to the moment the task starts on the worker, which sleeps for lack of work as
// it does between two pictures: the wake-up alone, without the way back to the poster.
struct Stamp {
    std::atomic<int64_t> startedNs{0};
    void mark() { startedNs.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
};

// Times |post| handing |stamp|'s mark to a worker that has gone back to sleep.
template <typename Post>
void measureHandOffs(benchmark::State& state, Stamp& stamp, Post post) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Long enough for the worker to be parked again after the previous task.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        stamp.startedNs.store(0);
        const int64_t postedNs = Clock::now().time_since_epoch().count();
        post();
        int64_t startedNs;
        while ((startedNs = stamp.startedNs.load()) == 0) std::this_thread::yield();
        state.SetIterationTime(double(startedNs - postedNs) * 1e-9);
    }
}

void BM_TaskletHandOffToSleepingWorker(benchmark::State& state) {
    vcodec::util::Tasklet tasklet;
    tasklet.start();
    tasklet.setName("Benchmark");
    Stamp stamp;
    measureHandOffs(state, stamp, [&] { tasklet.post("mark", &Stamp::mark, &stamp); });
    tasklet.stop(1);
}
BENCHMARK(BM_TaskletHandOffToSleepingWorker)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same hand-off to a bare thread sleeping on a condition variable: what waking a thread
// costs on this machine whatever the queue, the floor under the Tasklet's figure.
void BM_CondvarHandOffToSleepingThread(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable wake;
    bool pending = false, quit = false;
    Stamp stamp;
    std::thread worker([&] {
        std::unique_lock<std::mutex> guard(lock);
        while (true) {
            wake.wait(guard, [&] { return pending || quit; });
            if (quit) return;
            pending = false;
            stamp.mark();
        }
    });
    measureHandOffs(state, stamp, [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            pending = true;
        }
        wake.notify_one();
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
    }
    wake.notify_one();
    worker.join();
}
BENCHMARK(BM_CondvarHandOffToSleepingThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
