// The program through the product library on both engines and their stand-in drivers, with the
// device trees the build lays beside it: what it writes decodes to the pattern that went in.
#include "EncodeRun.h"
#include "PatternCheck.h"
#include "ProgramRunner.h"

#include <gtest/gtest.h>

namespace kyn::encode {
namespace {

using test::Contains;
using test::ExpectPatternPictures;
using test::ProgramResult;
using test::RunProgram;
using test::TempDir;

// The build has to define this macro as a string literal with the program's path.
constexpr char kProgram[] = KYN_ENCODE_PROGRAM;

// Runs the real program once per engine and codec, then checks three things: the report names the
// expected component, its counts match, and the written file decodes to the pattern pictures.
TEST(EngineProgramTest, EachEngineEncodesEachOfItsCodecs) {
    struct Case {
        std::string engine;  // empty: the device tree as the build lays it
        Codec codec;
        std::string component;
    };
    // The last two rows pass no engine, so they cover the choice of the default device tree, with
    // two codecs.
    const std::vector<Case> cases = {
            {"v4l2", Codec::kAvc, "c2.kyn.avc.encoder"},
            {"v4l2", Codec::kHevc, "c2.kyn.hevc.encoder"},
            {"v4l2", Codec::kMpeg4, "c2.kyn.mpeg4.encoder"},
            {"v4l2", Codec::kH263, "c2.kyn.h263.encoder"},
            {"proprietary", Codec::kAvc, "c2.kyn.avc.encoder"},
            {"proprietary", Codec::kHevc, "c2.kyn.hevc.encoder"},
            {"proprietary", Codec::kMpeg4, "c2.kyn.mpeg4.encoder"},
            {"proprietary", Codec::kH263, "c2.kyn.h263.encoder"},
            {"", Codec::kAvc, "c2.kyn.avc.encoder"},
            {"", Codec::kH263, "c2.kyn.h263.encoder"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string name =
                (c.engine.empty() ? "default" : c.engine) + "/" + CodecName(c.codec);
        const bool still = c.codec == Codec::kHeif;
        const uint32_t pictures = still ? 1 : 10;
        // Engine and codec together make the name unique, so no case can pass on a file left by an
        // earlier one.
        const std::string output = dir.path(c.engine + "." + CodecName(c.codec));
        std::vector<std::string> args = {
                "--codec", CodecName(c.codec), "--size", "176x144", "--bitrate", "2M", "-o",
                output};
        if (!c.engine.empty()) args.insert(args.end(), {"--engine", c.engine});
        // Ten pictures with a key frame every five put key frames at pictures 1 and 6, which gives
        // the count of 2 expected below.
        if (!still) args.insert(args.end(), {"--frames", "10", "--gop", "5"});
        const ProgramResult result = RunProgram(kProgram, args, {}, 120);
        // Stops the whole test on a failed run, because the checks that follow need its report and
        // its output file.
        ASSERT_EQ(result.exitCode, kExitOk) << name << ": " << result.err;
        // The arrow belongs to the searched text, so the component name has to be complete:
        // "c2.kyn.avc.encoder.secure -> " would not match the plain encoder.
        EXPECT_TRUE(Contains(result.err, c.component + " -> ")) << name << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "pictures out     " + std::to_string(pictures)))
                << name << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "key frames       " + std::to_string(still ? 1 : 2)))
                << name << ": " << result.err;
        // The stand-in drivers' coders leave some pictures below 30 dB at this size.
        ExpectPatternPictures(c.codec, output, 176, 144, pictures, 0, 25.0);
    }
}

// A secure component's output lies in protected memory: the program counts what comes back and
// writes none of it.
TEST(EngineProgramTest, TheSecureComponentsOutputIsCountedAndNotWritten) {
    TempDir dir;
    // No codec is passed, so the expected component name also pins AVC as the default.
    for (const std::string engine : {"v4l2", "proprietary"}) {
        const std::string output = dir.path(engine + ".h264");
        const ProgramResult result =
                RunProgram(kProgram,
                           {"--engine", engine, "--secure", "--size", "176x144", "--frames", "6",
                            "--psnr", "-o", output},
                           {}, 120);
        // Protected output is a success, not an error, even though PSNR was asked for and cannot
        // be measured; the report has to say so instead.
        ASSERT_EQ(result.exitCode, kExitOk) << engine << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "c2.kyn.avc.encoder.secure -> ")) << result.err;
        // The count comes from the returned works, so it must reach 6 although no byte is kept.
        EXPECT_TRUE(Contains(result.err, "pictures out     6")) << engine << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, output + " is left empty")) << result.err;
        EXPECT_TRUE(Contains(result.err, "no PSNR: the output cannot be read back")) << result.err;
        // Reads the file itself rather than relying on the message that it was left empty.
        EXPECT_EQ(test::ReadFile(output), "") << engine;
    }
}

// Each engine gets a size outside its own width range: 8000 is above the 4096 of v4l2, and 64 is
// below the 128 of the proprietary one. The same 64 would be wide enough for v4l2, so the limits
// must come from the chosen engine.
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
        // The exit code is compared only after the program is known to have ended by itself.
        ASSERT_TRUE(result.finished) << c.engine;
        EXPECT_EQ(result.exitCode, kExitRefused) << c.engine << ": " << result.err;
        // The message must repeat the requested size and, in the next check, name the accepted
        // range, so that a user can correct the option.
        EXPECT_TRUE(Contains(result.err, "refuses raw.size " + c.size))
                << c.engine << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, c.range)) << c.engine << ": " << result.err;
    }
}

}  // namespace
}  // namespace kyn::encode
