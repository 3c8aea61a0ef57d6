/*
 * Checks how ChooseDeviceRoot() picks a device tree from the program's directory, the engine name
 * and an environment value. Without an engine the environment value wins over the tree beside the
 * program; with an engine, a set environment value is reported as a conflict.
 */
#include "EncoderLibrary.h"
#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kyn::encode {
namespace {

TEST(DeviceRootTest, TheEngineOptionPicksTheBuildsTreeAndTheEnvironmentOtherwiseWins) {
    test::TempDir dir;
    const std::string program = dir.path("bin");
    std::filesystem::create_directories(program + "/device-root");
    std::filesystem::create_directories(program + "/device-root-v4l2");
    const std::string bare = dir.path("bare");
    std::filesystem::create_directories(bare);
    struct Case {
        std::string programDirectory;
        std::string engine;
        const char* env;
        bool ok;
        std::string root;  // the chosen tree, or a part of the error
    };
    // Only the default and v4l2 trees exist in the temporary directory, which is why the
    // proprietary engine must fail. The bare directory has no tree, and that is a success with an
    // empty root.
    const std::vector<Case> cases = {
            {program, "", nullptr, true, program + "/device-root"},
            {program, "", "/elsewhere", true, "/elsewhere"},
            {bare, "", nullptr, true, ""},
            {program, "v4l2", nullptr, true, program + "/device-root-v4l2"},
            {program, "proprietary", nullptr, false, "no device tree for the proprietary engine"},
            {program, "v4l2", "/elsewhere", false, "KYN_DEVICE_ROOT names /elsewhere"},
    };
    for (const Case& c : cases) {
        // The starting value differs from every expected root, so the empty root of the bare case
        // proves that the function assigned it.
        std::string root = "unset", error;
        const bool ok = ChooseDeviceRoot(c.programDirectory, c.engine, c.env, &root, &error);
        EXPECT_EQ(ok, c.ok) << c.engine << " " << (c.env ? c.env : "-") << ": " << error;
        if (c.ok) {
            EXPECT_EQ(root, c.root) << c.engine << " " << (c.env ? c.env : "-");
        } else {
            EXPECT_NE(error.find(c.root), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace kyn::encode
