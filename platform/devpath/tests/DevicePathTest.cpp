/*
 * Checks how device paths map to the host directory, with the root set by hand and by the
 * DeviceRoot helper. The root is process-wide, so a test that sets one by hand clears it at its
 * end.
 */
#include <devpath/DevicePath.h>

#include <gtest/gtest.h>
#include <testsupport/DeviceRoot.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(DevicePathTest, NoRootLeavesPathsAsWritten) {
    kyn::SetDeviceRootForTesting("");
    EXPECT_EQ(kyn::DevicePath("/vendor/etc/x.xml"), "/vendor/etc/x.xml");
}

TEST(DevicePathTest, AbsolutePathsResolveUnderTheRootOthersStay) {
    // Both trailing slashes must go, or the results would hold three in a row.
    kyn::SetDeviceRootForTesting("/tmp/root//");
    EXPECT_EQ(kyn::DevicePath("/vendor/lib64/libvcengine.so"),
              "/tmp/root/vendor/lib64/libvcengine.so");
    EXPECT_EQ(kyn::DevicePath("/data/vendor/vcodec/"), "/tmp/root/data/vendor/vcodec/");
    EXPECT_EQ(kyn::DevicePath("relative/file"), "relative/file");
    EXPECT_EQ(kyn::DevicePath(""), "");
    kyn::SetDeviceRootForTesting("");
}

TEST(DevicePathTest, DeviceRootLaysOutTheTreeAndRemovesIt) {
    // Declared outside the block because it is still needed after the helper is gone.
    std::string root;
    {
        kyn::test::DeviceRoot device;
        root = device.root();
        for (const char* dir : {"/vendor/etc", "/vendor/lib64", "/data/vendor/vcodec"}) {
            EXPECT_TRUE(fs::is_directory(kyn::DevicePath(dir))) << dir;
        }
        device.writeFile("/vendor/etc/kyn_platform_codecs_config.xml", "<MediaCodecs/>");
        std::ifstream in(kyn::DevicePath("/vendor/etc/kyn_platform_codecs_config.xml"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "<MediaCodecs/>");
    }
    EXPECT_FALSE(fs::exists(root));
    // With the helper gone, no root may be left behind.
    EXPECT_EQ(kyn::DevicePath("/vendor/etc"), "/vendor/etc");
}

}  // namespace
