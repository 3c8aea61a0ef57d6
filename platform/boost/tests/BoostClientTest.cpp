// The performance client as its users reach it: loaded by name with dlopen.
#include <dlfcn.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kynboost/BoostLibrary.h>

namespace {

class BoostClientTest : public ::testing::Test {
protected:
    // Each test gets a new fixture, whose library member clears the record on construction, so
    // counts and locks start from zero.
    void SetUp() override { ASSERT_TRUE(mBoost.loaded()) << dlerror(); }

    // Room for 8 ints is more than the longest list used here, 4, so nothing is cut off.
    std::vector<int> Requests(int handle) { return mBoost.requests(handle, 8); }

    kyn::boost::BoostLibrary mBoost;
};

TEST_F(BoostClientTest, AcquireRecordsTheLockUntilReleased) {
    int list[] = {0x400000, 1200000, 0x400400, 1500000};
    int handle = mBoost.acquire(0, 0, list, 4);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(1, mBoost.heldCount());
    EXPECT_EQ((std::vector<int>{0x400000, 1200000, 0x400400, 1500000}), Requests(handle));

    // The held handle is updated in place; another handle 0 request is a second lock.
    int one[] = {0x400100, 300000};
    EXPECT_EQ(handle, mBoost.acquire(handle, 0, one, 2));
    EXPECT_EQ((std::vector<int>{0x400100, 300000}), Requests(handle));
    int second = mBoost.acquire(0, 0, one, 2);
    EXPECT_NE(handle, second);
    EXPECT_EQ(2, mBoost.heldCount());

    EXPECT_EQ(0, mBoost.release(handle));
    EXPECT_EQ(-1, mBoost.release(handle)) << "released twice";
    // A null list with capacity 0 copies nothing and only asks whether the handle is held.
    EXPECT_EQ(-1, mBoost.request(handle, nullptr, 0));
    EXPECT_EQ(0, mBoost.release(second));
    EXPECT_EQ(0, mBoost.heldCount());
    // Three acquires: the first lock, its replacement and the second lock. The failed second
    // release counts as well, making three releases.
    EXPECT_EQ(3, mBoost.callCount("boost_lock_acq"));
    EXPECT_EQ(3, mBoost.callCount("boost_lock_rel"));
}

TEST_F(BoostClientTest, MalformedRequestsAndRefusalsTakeNoLock) {
    int list[] = {0x400000, 1200000, 0x400400};
    struct Case {
        int duration;
        int* list;
        // In order: an odd count, a null list with a count, a negative duration, a negative count,
        // and 1048576 ints against a limit of 256. The last must be rejected before copying, as
        // the list holds only three.
        int count;
    } cases[] = {{0, list, 3}, {0, nullptr, 2}, {-5, list, 2}, {0, list, -2}, {0, list, 1 << 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(-1, mBoost.acquire(0, c.duration, c.list, c.count)) << c.count;
    }
    // Answers 0 and -22 both differ from the -1 of a malformed request, showing that the set value
    // comes back unchanged.
    mBoost.setRefusal(1, 0);
    EXPECT_EQ(0, mBoost.acquire(0, 0, list, 2));
    mBoost.setRefusal(1, -22);
    EXPECT_EQ(-22, mBoost.acquire(0, 0, list, 2));
    EXPECT_EQ(0, mBoost.heldCount());
    // The same request now succeeds, so the refusal alone had stopped it.
    mBoost.setRefusal(0, 0);
    EXPECT_GT(mBoost.acquire(0, 0, list, 2), 0);
}

TEST_F(BoostClientTest, TimedLockLapses) {
    int list[] = {0x400100, 300000};
    int handle = mBoost.acquire(0, 20, list, 2);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(1, mBoost.heldCount());
    // Sleeping 40 ms outlasts the 20 ms lock. The next count drops it, so the release then finds
    // no such handle.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(0, mBoost.heldCount());
    EXPECT_EQ(-1, mBoost.release(handle));
}

}  // namespace
