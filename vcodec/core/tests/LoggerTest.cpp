/*
 * Checks which messages reach the Android log, and in what form, for loggers with and without a
 * tag. Levels and tracing come from system properties, so a test sets a property, resets
 * LoggerConfig and only then builds the loggers that should see it. A message starts with at,
 * which gives its level, and is written at std::endl. LogCapture then shows what arrived.
 */
#include <gtest/gtest.h>

#include <android/log.h>

#include <vcodec/Logger.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

namespace {

using vcodec::DEBUG_LEVEL;
using vcodec::Logger;
using vcodec::LoggerConfig;

// A logger with a tag of its own, as the codec classes have.
class TaggedLogger : public Logger {
public:
    TaggedLogger() { setTag("Config"); }
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { LoggerConfig::instance().reset(); }
    // Locals of a test body, such as a ScopedProperty, are destroyed before TearDown, so this
    // reset runs after their lifetime and keeps settings from reaching the next test.
    void TearDown() override { LoggerConfig::instance().reset(); }
    kyn::test::LogCapture mCapture;
};

TEST_F(LoggerTest, DefaultLevelIsTwoWhateverTheLoggerIsGiven) {
    struct Case {
        DEBUG_LEVEL given;
        DEBUG_LEVEL written;
        bool kept;
    };
    const Case cases[] = {
            {vcodec::DEBUG_LEVEL_SCOPE, vcodec::DEBUG_LEVEL_INFO, false},
            {vcodec::DEBUG_LEVEL_ERROR, vcodec::DEBUG_LEVEL_WARNING, true},
            {vcodec::DEBUG_LEVEL_DEBUG, vcodec::DEBUG_LEVEL_ERROR, true},
    };
    // The threshold stays at WARNING, which is 2, whatever the constructor and setLevel receive.
    // INFO, which is 3, is therefore dropped, while WARNING and ERROR are written.
    for (const Case& c : cases) {
        mCapture.clear();
        Logger logger(c.given);
        logger.setLevel(c.given);
        EXPECT_EQ(logger.level(), vcodec::DEBUG_LEVEL_WARNING);
        logger.at(c.written) << "piece " << 7 << std::endl;
        EXPECT_EQ(mCapture.contains("[] piece 7", "VCodec"), c.kept) << c.written;
    }
}

TEST_F(LoggerTest, LinesGoOutAtDebugPriorityWithTagAndNoLineBreaks) {
    TaggedLogger logger;
    // Each of the two line-break characters becomes one space, which is why the expected text has
    // two spaces between a and b.
    logger.at(vcodec::DEBUG_LEVEL_ERROR) << "a\r\nb" << std::endl;
    auto lines = mCapture.find("[Config] a  b", "VCodec");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_DEBUG);
}

TEST_F(LoggerTest, HexDoesNotLeakIntoTheNextMessageAndEmptyMessagesWriteNothing) {
    Logger logger;
    logger.at(vcodec::DEBUG_LEVEL_ERROR) << std::hex << 255 << std::endl;
    logger.at(vcodec::DEBUG_LEVEL_ERROR) << 255 << std::endl;
    logger.at(vcodec::DEBUG_LEVEL_ERROR) << std::endl;
    EXPECT_TRUE(mCapture.contains("[] ff"));
    EXPECT_TRUE(mCapture.contains("[] 255"));
    // Three statements give two lines, because the third has no text before std::endl.
    EXPECT_EQ(mCapture.find("", "VCodec").size(), 2u);
}

TEST_F(LoggerTest, PerTagPropertyRaisesOnlyThatTagAfterReset) {
    TaggedLogger before;
    kyn::test::ScopedProperty property("vendor.kyn.c2.enable.vcodec.log.Config", "4");
    LoggerConfig::instance().reset();
    TaggedLogger tagged;
    Logger untagged;
    EXPECT_EQ(tagged.level(), vcodec::DEBUG_LEVEL_DEBUG);
    EXPECT_EQ(untagged.level(), vcodec::DEBUG_LEVEL_WARNING);
    // A logger keeps the level it was built with, so long-lived loggers do not follow a later
    // property change.
    EXPECT_EQ(before.level(), vcodec::DEBUG_LEVEL_WARNING);  // computed before the reset
}

TEST_F(LoggerTest, GlobalPropertyIsTheDefaultOfEveryTagAndResetLogsIt) {
    kyn::test::ScopedProperty property("vendor.kyn.c2.enable.vcodec.log", "3");
    LoggerConfig::instance().reset();
    EXPECT_TRUE(mCapture.contains("[LoggerConfig::reset] logger: 3, trace: 0", "VCodec"));
    TaggedLogger tagged;
    Logger untagged;
    EXPECT_EQ(tagged.level(), vcodec::DEBUG_LEVEL_INFO);
    EXPECT_EQ(untagged.level(), vcodec::DEBUG_LEVEL_INFO);
}

TEST_F(LoggerTest, OnlyTaggedLoggersTurnSystraceOn) {
    kyn::test::ScopedProperty property("vendor.kyn.c2.vcodec.systrace", "1");
    LoggerConfig::instance().reset();
    TaggedLogger tagged;
    Logger untagged;
    EXPECT_TRUE(tagged.doSystrace());
    EXPECT_FALSE(untagged.doSystrace());
}

TEST_F(LoggerTest, AssignmentIsSkippedWhileTheTargetDropsItsStatement) {
    kyn::test::ScopedProperty property("vendor.kyn.c2.enable.vcodec.log.Config", "5");
    LoggerConfig::instance().reset();
    TaggedLogger source;  // level 5
    source.at(vcodec::DEBUG_LEVEL_DEBUG);

    Logger idle;  // level 2, message level 3: dropping
    // The target is not writing a message, so it must stay at 2 and not take over level 5.
    idle = source;
    EXPECT_EQ(idle.level(), vcodec::DEBUG_LEVEL_WARNING);

    Logger active;
    // Opening an ERROR statement puts this logger into the writing state. The assignment then
    // copies both the level, 5, and the message level, DEBUG, from source.
    active.at(vcodec::DEBUG_LEVEL_ERROR);
    active = source;
    EXPECT_EQ(active.level(), vcodec::DEBUG_LEVEL_SCOPE);
    EXPECT_EQ(active.messageLevel(), vcodec::DEBUG_LEVEL_DEBUG);
}

TEST_F(LoggerTest, ScopeLoggerWritesEntryAndExitAtLevelFive) {
    kyn::test::ScopedProperty property("vendor.kyn.c2.enable.vcodec.log.Config", "5");
    LoggerConfig::instance().reset();
    TaggedLogger host;
    {
        // The macro declares vcodecScopeLogger_ in the current block. The closing brace ends its
        // life and writes the exit line, so both lines exist when they are counted below.
        VCODEC_SCOPE_LOG(host);
        ASSERT_NE(vcodecScopeLogger_, nullptr);
    }
    EXPECT_EQ(mCapture.find("+ [0x").size(), 1u);
    EXPECT_EQ(mCapture.find("- [0x").size(), 1u);
    // The test name is part of the class that gtest generates, while the function is called
    // TestBody, so the log text has to include the class name.
    EXPECT_TRUE(mCapture.contains("ScopeLoggerWritesEntryAndExitAtLevelFive"));

    Logger quiet;
    VCODEC_SCOPE_LOG(quiet);
    EXPECT_EQ(vcodecScopeLogger_, nullptr);
}

}  // namespace
