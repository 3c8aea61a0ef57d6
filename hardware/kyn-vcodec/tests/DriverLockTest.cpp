// Wake-ups raised under the driver's lock reach their waiters only once the lock is let go by
// its outermost holder: none is lost, and the woken thread finds the lock free.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "../src/DriverLock.h"
#include "../src/DriverState.h"

namespace kyn::vcodec_driver {
namespace {

// The count the wake descriptor holds, read (and so cleared); 0 when it holds none.
uint64_t takeCount(const WakeFd& wake) {
    uint64_t count = 0;
    return read(wake.fd(), &count, sizeof(count)) == sizeof(count) ? count : 0;
}

TEST(DriverLockTest, WakeUpsComeOnceTheOutermostHolderHasLetTheLockGo) {
    DriverState& state = DriverState::get();
    auto wake = std::make_shared<WakeFd>();
    {
        DriverLock outer(state);
        {
            DriverLock inner(state);
            state.pendingWakes.add(wake);
            state.pendingWakes.add(wake);  // twice under one hold: woken once
        }
        EXPECT_EQ(0u, takeCount(*wake)) << "delivered while the lock was still held";
    }
    EXPECT_EQ(1u, takeCount(*wake));

    // A waiter woken by the descriptor takes the lock at once.
    std::atomic<int> lockFree{-1};
    std::thread waiter([&] {
        pollfd p{wake->fd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;
        const bool free = state.lock.try_lock();
        if (free) state.lock.unlock();
        lockFree = free ? 1 : 0;
    });
    {
        DriverLock l(state);
        state.pendingWakes.add(wake);
        // Still holding the lock: a waiter woken now would find it taken.
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(1, lockFree.load());
}

}  // namespace
}  // namespace kyn::vcodec_driver
