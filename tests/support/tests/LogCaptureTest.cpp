/*
 * Exercises the Android log capture by writing through __android_log_print and reading the lines
 * back from the capture. Inner scopes end a capture early, so that the state its destructor leaves
 * behind can be checked from outside.
 */
#include <testsupport/LogCapture.h>

#include <android/log.h>
#include <gtest/gtest.h>

namespace kyn::test {
namespace {

TEST(LogCaptureTest, CapturesEveryPriorityWithTagAndRestoresTheMinimum) {
    const int before = __android_log_get_minimum_priority();
    {
        LogCapture capture;
        __android_log_print(ANDROID_LOG_VERBOSE, "TagA", "verbose %d", 1);
        __android_log_print(ANDROID_LOG_DEBUG, "TagB", "debug line");
        __android_log_print(ANDROID_LOG_ERROR, "TagA", "error %s", "here");

        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].priority, ANDROID_LOG_VERBOSE);
        EXPECT_EQ(lines[0].tag, "TagA");
        EXPECT_EQ(lines[0].message, "verbose 1");
        EXPECT_TRUE(capture.contains("debug", "TagB"));
        EXPECT_FALSE(capture.contains("debug", "TagA"));
        // "verbose 1" and "error here" both contain an "e" under TagA. "debug line" contains one
        // too but carries TagB, so the tag filter leaves 2 of the 3 lines.
        EXPECT_EQ(capture.find("e", "TagA").size(), 2u);

        capture.clear();
        EXPECT_TRUE(capture.lines().empty());
    }
    EXPECT_EQ(__android_log_get_minimum_priority(), before);
}

TEST(LogCaptureTest, LinesOfAnEarlierCaptureDoNotLeakIntoTheNext) {
    {
        LogCapture first;
        __android_log_print(ANDROID_LOG_INFO, "T", "old");
    }
    LogCapture second;
    EXPECT_FALSE(second.contains("old"));
}

}  // namespace
}  // namespace kyn::test
