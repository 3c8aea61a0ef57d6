// A component listener that keeps what it is told, and the small works the component tests
// queue. Every wait has a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <C2Component.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>

namespace android::test {

// How long a test waits for the component: generous, as a loaded machine (sanitizer builds and
// parallel builds beside them) can keep a component's threads waiting for seconds.
constexpr std::chrono::seconds kWaitTimeout(20);

// Polls |done| until it holds; false after |timeout|.
template <typename Pred>
bool Eventually(Pred done, std::chrono::milliseconds timeout = kWaitTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RecordingListener : public C2Component::Listener {
public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto& work : works) mDone.push_back(std::move(work));
        mChanged.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t error) override {
        std::lock_guard<std::mutex> guard(mLock);
        mErrors.push_back(error);
        mChanged.notify_all();
    }

    // True once |count| works are done, false after the time-out.
    bool waitForWorks(size_t count, std::chrono::milliseconds timeout = kWaitTimeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mDone.size() >= count; });
    }
    std::vector<std::unique_ptr<C2Work>> takeWorks() {
        std::lock_guard<std::mutex> guard(mLock);
        return std::move(mDone);
    }
    std::vector<uint32_t> errors() {
        std::lock_guard<std::mutex> guard(mLock);
        return mErrors;
    }
    std::vector<uint32_t> takeErrors() {
        std::lock_guard<std::mutex> guard(mLock);
        return std::move(mErrors);
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::unique_ptr<C2Work>> mDone;
    std::vector<uint32_t> mErrors;
};

// A work with one worklet and no input buffer.
inline std::unique_ptr<C2Work> MakeWork(uint64_t frameIndex, uint32_t flags = 0) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->input.ordinal.timestamp = frameIndex * 33333;
    work->input.flags = static_cast<C2FrameData::flags_t>(flags);
    work->worklets.emplace_back(new C2Worklet);
    return work;
}

constexpr uint32_t kYv12 = 0x32315659;

// A |width| x |height| picture of |format| (a planar 4:2:0 one) whose luma is |luma| everywhere
// and whose chroma is neutral.
inline std::shared_ptr<C2Buffer> Picture(uint32_t width, uint32_t height, uint8_t luma,
                                         uint32_t format = kYv12) {
    std::shared_ptr<C2GraphicBlock> block;
    CreateBasicGraphicBlockPool()->fetchGraphicBlock(
            width, height, format,
            C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), &block);
    if (!block) return nullptr;
    C2GraphicView view = block->map().get();
    if (view.error() != C2_OK) return nullptr;
    const C2PlanarLayout layout = view.layout();
    for (uint32_t p = 0; p < layout.numPlanes; ++p) {
        const C2PlaneInfo& plane = layout.planes[p];
        const uint8_t value = p == 0 ? luma : 128;
        for (uint32_t y = 0; y < height / plane.rowSampling; ++y) {
            for (uint32_t x = 0; x < width / plane.colSampling; ++x) {
                view.data()[p][y * plane.rowInc + x * plane.colInc] = value;
            }
        }
    }
    return C2Buffer::CreateGraphicBuffer(block->share(C2Rect(width, height), C2Fence()));
}

inline std::unique_ptr<C2Work> PictureWork(uint64_t frameIndex, uint32_t width, uint32_t height,
                                           uint8_t luma, uint32_t flags = 0) {
    std::unique_ptr<C2Work> work = MakeWork(frameIndex, flags);
    work->input.buffers.push_back(Picture(width, height, luma));
    return work;
}

// The bytes of a linear buffer.
inline std::vector<uint8_t> Bytes(const std::shared_ptr<C2Buffer>& buffer) {
    if (!buffer || buffer->data().linearBlocks().empty()) return {};
    C2ReadView view = buffer->data().linearBlocks().front().map().get();
    if (view.error() != C2_OK) return {};
    return std::vector<uint8_t>(view.data(), view.data() + view.capacity());
}

// Queues |work| and waits for it to come back; the works that came back.
inline std::vector<std::unique_ptr<C2Work>> QueueAndWait(C2Component& component,
                                                         RecordingListener& listener,
                                                         std::unique_ptr<C2Work> work) {
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(std::move(work));
    if (component.queue_nb(&items) != C2_OK) return {};
    listener.waitForWorks(1);
    return listener.takeWorks();
}

}  // namespace android::test
