/*
 * Checks sync_wait on host fences, on bad descriptors and on an eventfd, reading errno after each
 * failure to tell a timeout from an error or an unusable descriptor.
 */
#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <kynsync/Fence.h>
#include <sync/sync.h>

namespace {

using namespace std::chrono_literals;

TEST(SyncWaitTest, SignalledUnsignalledAndErrorFences) {
    kyn::sync::FencePair pair;
    ASSERT_TRUE(kyn::sync::CreateFence(&pair));
    errno = 0;
    EXPECT_EQ(-1, sync_wait(pair.fence.get(), 0));
    EXPECT_EQ(ETIME, errno);
    EXPECT_EQ(-1, sync_wait(pair.fence.get(), 30));
    EXPECT_EQ(ETIME, errno);

    // Signalled from another thread while waiting without limit; every later wait sees it too.
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        kyn::sync::SignalFence(pair.signaller.get());
    });
    EXPECT_EQ(0, sync_wait(pair.fence.get(), -1));
    // The thread uses the local pair by reference, so it has to finish before the pair is
    // destroyed; a thread still joinable at its own destruction would also end the process.
    signaller.join();
    EXPECT_EQ(0, sync_wait(pair.fence.get(), 0));
    android::base::unique_fd copy(dup(pair.fence.get()));
    EXPECT_EQ(0, sync_wait(copy.get(), 0));

    kyn::sync::FencePair failed;
    ASSERT_TRUE(kyn::sync::CreateFence(&failed));
    kyn::sync::SignalFence(failed.signaller.get(), /*withError=*/true);
    EXPECT_EQ(-1, sync_wait(failed.fence.get(), 100));
    EXPECT_EQ(EIO, errno);

    kyn::sync::FencePair abandoned;
    ASSERT_TRUE(kyn::sync::CreateFence(&abandoned));
    // Closing without a status byte gives the waiter end of stream, so the answer is EIO and not
    // ETIME.
    abandoned.signaller.reset();
    EXPECT_EQ(-1, sync_wait(abandoned.fence.get(), 100));
    EXPECT_EQ(EIO, errno);
}

TEST(SyncWaitTest, InvalidDescriptorsFailAtOnce) {
    EXPECT_EQ(-1, sync_wait(-1, -1));
    EXPECT_EQ(EINVAL, errno);
    int closed = eventfd(0, 0);
    close(closed);
    // The number is no longer open, so poll reports POLLNVAL at once despite the unlimited
    // timeout.
    EXPECT_EQ(-1, sync_wait(closed, -1));
    EXPECT_EQ(EINVAL, errno);
}

TEST(SyncWaitTest, AnyReadableDescriptorActsAsAFence) {
    android::base::unique_fd event(eventfd(0, EFD_CLOEXEC));
    EXPECT_EQ(-1, sync_wait(event.get(), 10));
    EXPECT_EQ(ETIME, errno);
    uint64_t one = 1;
    // An eventfd takes writes of 8 bytes and is readable while its counter is above zero.
    ASSERT_EQ(8, write(event.get(), &one, sizeof(one)));
    EXPECT_EQ(0, sync_wait(event.get(), 10));
}

}  // namespace
