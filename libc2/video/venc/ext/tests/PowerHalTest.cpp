// The CPU-frequency floor against the performance client library: the requests it makes, the one
// lock it holds, and what it does with refusals.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kynboost/BoostLibrary.h>
#include <testsupport/LogCapture.h>

#include "C2KynPowerHal.h"

namespace android {
namespace c2kynsysinfo {
namespace {

// The library's record of what its clients asked, reached as the client reaches the library.
class PowerHalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mBoost.loaded()) << dlerror(); }

    std::vector<int> Requests(int handle) { return mBoost.requests(handle, 16); }

    kyn::boost::BoostLibrary mBoost;
};

TEST_F(PowerHalTest, RequestListFollowsTheConfiguredClustersAndFrequencies) {
    const int kDefault[] = {0x400100, 300000};
    struct Case {
        std::string clusters, frequencies;
        std::vector<int> expected;
        bool dropped;  // an item was not a number
    } cases[] = {
            {"0,4", "1200000,1500000", {0x400000, 1200000, 0x400400, 1500000}, false},
            {"0,4,7", "1000000", {0x400000, 1000000}, false},
            {"", "1000000", {kDefault[0], kDefault[1]}, false},
            {"0,4", "", {kDefault[0], kDefault[1]}, false},
            {" 2 , 7", "100, 200 ", {0x400200, 100, 0x400700, 200}, false},
            // Pairs with an item that is not a decimal number are dropped, not read as 0.
            {"0,x,4", "1000,2000,3000", {0x400000, 1000, 0x400400, 3000}, true},
            {"0,4", "1200000,1.5e6", {0x400000, 1200000}, true},
            {"0,,4", "1000,2000,3000", {0x400000, 1000, 0x400400, 3000}, true},
            {"0,4", "1000,99999999999", {0x400000, 1000}, true},
            {"big", "fast", {kDefault[0], kDefault[1]}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("clusters '" + c.clusters + "' frequencies '" + c.frequencies + "'");
        kyn::test::LogCapture log;
        PowerHal powerHal;
        powerHal.enableCpuBoostMode(c.clusters, c.frequencies);
        const int handle = powerHal.cpuFreqLockHandle();
        ASSERT_GT(handle, 0);
        EXPECT_EQ(c.expected, Requests(handle));
        EXPECT_EQ(c.dropped, log.contains("is not a number, dropped", "C2KynVencExt"));
        powerHal.disableCpuBoostMode();
        EXPECT_EQ(0, mBoost.heldCount());
    }
}

TEST_F(PowerHalTest, HoldsOneLockUntilGivenBack) {
    kyn::test::LogCapture log;
    const int extension = 0;
    PowerHal powerHal(&extension, 1);
    powerHal.enableCpuBoostMode(std::vector<PowerHal::CpuBoostParam>{{0, 1200000}});
    const int handle = powerHal.cpuFreqLockHandle();
    ASSERT_GT(handle, 0);
    // A restarted component keeps its first lock.
    powerHal.enableCpuBoostMode("4", "1500000");
    EXPECT_EQ(handle, powerHal.cpuFreqLockHandle());
    EXPECT_EQ(1, mBoost.callCount("boost_lock_acq"));
    EXPECT_EQ((std::vector<int>{0x400000, 1200000}), Requests(handle));

    powerHal.disableCpuBoostMode();
    EXPECT_EQ(0, powerHal.cpuFreqLockHandle());
    EXPECT_EQ(0, mBoost.heldCount());
    EXPECT_EQ(1, mBoost.callCount("boost_lock_rel"));
    char disabled[64];
    snprintf(disabled, sizeof(disabled), "[0x%lX] onRelease: CPU boost disabled.",
             (unsigned long)&extension);
    EXPECT_EQ(1u, log.find(disabled, "C2KynVencExt").size());

    // Given back once only; a later start takes a new lock.
    powerHal.disableCpuBoostMode();
    EXPECT_EQ(1, mBoost.callCount("boost_lock_rel"));
    powerHal.enableCpuBoostMode("", "");
    EXPECT_GT(powerHal.cpuFreqLockHandle(), 0);
    EXPECT_EQ(1, mBoost.heldCount());
    powerHal.disableCpuBoostMode();
}

TEST_F(PowerHalTest, RefusedRequestHoldsNoLock) {
    for (int answer : {0, -22}) {
        SCOPED_TRACE(answer);
        kyn::test::LogCapture log;
        const int extension = 0;
        PowerHal powerHal(&extension, 1);
        mBoost.setRefusal(1, answer);
        powerHal.enableCpuBoostMode("0", "1200000");
        EXPECT_EQ(0, powerHal.cpuFreqLockHandle());
        EXPECT_EQ(answer < 0, log.contains("boostLockAcq refused", "C2KynVencExt"));

        // Nothing to give back, and the next start asks again.
        const int releases = mBoost.callCount("boost_lock_rel");
        powerHal.disableCpuBoostMode();
        EXPECT_EQ(releases, mBoost.callCount("boost_lock_rel"));
        EXPECT_FALSE(log.contains("CPU boost disabled."));
        mBoost.setRefusal(0, 0);
        powerHal.enableCpuBoostMode("0", "1200000");
        EXPECT_GT(powerHal.cpuFreqLockHandle(), 0);
        powerHal.disableCpuBoostMode();
        EXPECT_EQ(0, mBoost.heldCount());
    }
}

}  // namespace
}  // namespace c2kynsysinfo
}  // namespace android
