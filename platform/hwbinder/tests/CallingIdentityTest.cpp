/*
 * Checks that the calling identity is the process's own, that a scoped override is seen from
 * another thread, and that leaving the scope restores the uid.
 */
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <hwbinder/IPCThreadState.h>
#include <kynhwbinder/CallingIdentity.h>

namespace {

using android::hardware::IPCThreadState;

TEST(CallingIdentityTest, OwnProcessUnlessATestPlaysAnotherClient) {
    EXPECT_EQ(getuid(), IPCThreadState::self()->getCallingUid());
    EXPECT_EQ(getpid(), IPCThreadState::self()->getCallingPid());
    {
        kyn::hwbinder::ScopedCallingIdentity client(1047, 4242);
        uid_t seenUid = 0;
        pid_t seenPid = 0;
        // Joined before the checks, because the thread writes plain local variables that are read
        // afterwards.
        std::thread([&] {  // the component may be made on any thread
            seenUid = IPCThreadState::self()->getCallingUid();
            seenPid = IPCThreadState::self()->getCallingPid();
        })
                .join();
        EXPECT_EQ(1047u, seenUid);
        EXPECT_EQ(4242, seenPid);
    }
    EXPECT_EQ(getuid(), IPCThreadState::self()->getCallingUid());
}

}  // namespace
