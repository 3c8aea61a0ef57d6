// The program through the product library on both engines and their stand-in drivers, with the
// device trees the build lays beside it.
#include "EncodeRun.h"
#include "PatternCheck.h"
#include "ProgramRunner.h"

#include <gtest/gtest.h>

namespace kyn::encode {
namespace {

using test::Contains;
using test::ProgramResult;
using test::RunProgram;
using test::TempDir;

constexpr char kProgram[] = KYN_ENCODE_PROGRAM;

TEST(EngineProgramTest, ASizeTheEngineCannotCodeIsRefused) {
    TempDir dir;
    struct Case {
        std::string engine;
        std::string size;
        std::string range;  // what the message says the engine takes
    };
    for (const Case& c : {Case{"v4l2", "8000x64", "it takes widths 64 to 4096"},
                          Case{"proprietary", "64x48", "it takes widths 128 to 1920"}}) {
        const ProgramResult result = RunProgram(
                kProgram, {"--engine", c.engine, "--size", c.size, "-o", dir.path("out.h264")}, {},
                120);
        ASSERT_TRUE(result.finished) << c.engine;
        EXPECT_EQ(result.exitCode, kExitRefused) << c.engine << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "refuses raw.size " + c.size))
                << c.engine << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, c.range)) << c.engine << ": " << result.err;
    }
}

}  // namespace
}  // namespace kyn::encode
