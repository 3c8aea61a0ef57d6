/*
 * Shows that a VCodec whose name has no engine can still be taken through its calls without
 * effect, and that a bare VCodecImpl gives neutral answers.
 */
#include <gtest/gtest.h>

#include <vcodec/VCodec.h>

#include <testsupport/LogCapture.h>

namespace {

TEST(NoEngineTest, ANameNoEngineServesGivesAFacadeThatDoesNothing) {
    kyn::test::LogCapture capture;
    vcodec::VCodec codec("c2.kyn.avc.encoder.v4l2");
    EXPECT_TRUE(capture.contains(
            "[FATAL] VCodecStore getVCodec: \"c2.kyn.avc.encoder.v4l2\" not found."));
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> capabilities;
    // The result is 0 although both pointers stay null, so a caller must look at the pointers to
    // learn whether there is an engine.
    EXPECT_EQ(codec.Initialize(nullptr, config, capabilities), 0);
    EXPECT_EQ(config, nullptr);
    EXPECT_EQ(capabilities, nullptr);
    EXPECT_EQ(codec.getConfig(), nullptr);
    codec.Start();
    codec.EnqueInputBuffer(std::make_shared<vcodec::Buffer>());
    codec.Flush();
    codec.Destroy();
}

TEST(NoEngineTest, TheEngineBaseAnswersNoNameAndZero) {
    vcodec::VCodecImpl base;
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> capabilities;
    EXPECT_EQ(base.name(), "No Name");
    EXPECT_EQ(base.Initialize(nullptr, config, capabilities), 0);
    EXPECT_FALSE(base.isInitialized());
}

}  // namespace
