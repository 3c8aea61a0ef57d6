// The CPU-frequency floor when the performance client library cannot be used: the encoder runs
// without a floor, and nothing of the library is ever called.
#include <gtest/gtest.h>

#include <testsupport/LogCapture.h>

#include "C2KynPowerHal.h"

namespace android {
namespace c2kynsysinfo {
namespace {

TEST(PowerHalUnloadedTest, NoLibraryMeansNoLockAndNoCall) {
    kyn::test::LogCapture log;
    const int extension = 0;
    PowerHal powerHal(&extension, 2);

    // Without a lock, giving it back does not even try to load the library.
    powerHal.disableCpuBoostMode();
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(-1, powerHal.loadPerfApi());
    EXPECT_TRUE(log.contains(KYN_EXPECTED_LOAD_ERROR, "C2KynVencExt"));
    log.clear();

    powerHal.enableCpuBoostMode("0,4", "1200000,1500000");
    EXPECT_EQ(0, powerHal.cpuFreqLockHandle());
    EXPECT_TRUE(log.contains(KYN_EXPECTED_LOAD_ERROR, "C2KynVencExt"));
    EXPECT_FALSE(log.contains("boostLockAcq mCpuFreqLockHandle"));
    log.clear();

    powerHal.disableCpuBoostMode();
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace c2kynsysinfo
}  // namespace android
