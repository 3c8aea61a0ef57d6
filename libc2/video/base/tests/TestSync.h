// Waiting helpers shared by the framework's threaded tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace android {
namespace test {

// A gate a hook waits on until the test opens it (at most 10 s, so a broken test ends).
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mCond.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mLock);
        mCond.wait_for(lock, std::chrono::seconds(10), [&] { return mOpen; });
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mOpen = false;
};

// Polls |pred| until it holds or |timeout| passes; tells whether it held.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test
}  // namespace android
