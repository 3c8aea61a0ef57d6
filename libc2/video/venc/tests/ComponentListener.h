// A component listener that keeps what it is told, and the small works the component tests
// queue. Every wait has a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <C2Component.h>
#include <C2Work.h>

namespace android::test {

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
    bool waitForWorks(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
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
