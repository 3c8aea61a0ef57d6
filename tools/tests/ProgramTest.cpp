// The program against the stand-in encoder library: what it writes decodes to the input, and
// every failure ends it with its own exit status and a message.
#include "EncodeRun.h"
#include "PatternCheck.h"
#include "ProgramRunner.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kyn::encode {
namespace {

using test::Contains;
using test::ExpectPatternPictures;
using test::ProgramResult;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

// Both macros must come from the build as string literals: the paths of the program and of the
// library.
constexpr char kProgram[] = KYN_ENCODE_PROGRAM;
constexpr char kStandin[] = KYN_STANDIN_LIBRARY;

ProgramResult Encode(std::vector<std::string> args,
                     const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), {"--library", kStandin});
    return RunProgram(kProgram, args, env);
}

// Planes in the order Y, U, V without padding, the layout of a 4:2:0 frame in a Y4M file.
std::string PictureBytes(const Picture& p) {
    return std::string(p.y.begin(), p.y.end()) + std::string(p.u.begin(), p.u.end()) +
           std::string(p.v.begin(), p.v.end());
}

TEST(ProgramTest, EveryCodecEncodesThePatternToDecodablePictures) {
    struct Case {
        Codec codec;
        std::vector<std::string> extra;
        uint32_t pictures;
        uint32_t keyFrames;
    };
    // Key frame counts follow from the gop over 10 pictures: a gop of 4 puts them at 0, 4 and 8,
    // which makes 3; a gop of 5 at 0 and 5, which makes 2. Without --gop the first picture alone
    // is expected to be one.
    const std::vector<Case> cases = {
            {Codec::kAvc, {"--codec", "avc", "--gop", "4"}, 10, 3},
            {Codec::kAvc, {"--codec", "avc", "--prepend-headers", "--mode", "cbr"}, 10, 1},
            {Codec::kHevc, {"--codec", "hevc", "--profile", "main"}, 10, 1},
            {Codec::kMpeg4, {"--codec", "mpeg4", "--gop", "5"}, 10, 2},
            {Codec::kH263, {"--codec", "h263", "--profile", "baseline"}, 10, 1},
            {Codec::kHeif, {"--codec", "heif"}, 1, 1},
            {Codec::kHevc, {"--codec", "hevc", "--secure"}, 10, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Cases with the same codec share a path and overwrite each other's file, so each output
        // must be decoded before the next run.
        const std::string output = dir.path(std::string("out.") + CodecName(c.codec));
        std::vector<std::string> args = {"-o", output, "--size", "176x144", "--bitrate", "3M"};
        // Heif refuses a --frames of 10, so its case leaves the option out and relies on the count
        // of 1 that the codec implies.
        if (c.codec != Codec::kHeif) args.insert(args.end(), {"--frames", "10"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult result = Encode(args);
        ASSERT_EQ(result.exitCode, kExitOk) << CodecName(c.codec) << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "pictures in      " + std::to_string(c.pictures)))
                << result.err;
        EXPECT_TRUE(Contains(result.err, "pictures out     " + std::to_string(c.pictures)))
                << result.err;
        EXPECT_TRUE(Contains(result.err, "key frames       " + std::to_string(c.keyFrames)))
                << CodecName(c.codec) << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "pictures " + std::to_string(c.pictures) + " of " +
                                                 std::to_string(c.pictures)))
                << result.err;
        // --secure is served by the secure factory's component.
        const bool secure = std::find(c.extra.begin(), c.extra.end(), "--secure") != c.extra.end();
        // Compared for equality, so a secure component that turns up without --secure fails as
        // well.
        EXPECT_EQ(Contains(result.err, ".encoder.secure -> "), secure) << result.err;
        ExpectPatternPictures(c.codec, output, 176, 144, c.pictures);
    }
}

TEST(ProgramTest, Y4mInputGivesItsSizeAndRateAndPsnrIsMeasured) {
    TempDir dir;
    std::string y4m = "YUV4MPEG2 W96 H64 F25:1 Ip C420jpeg\n";
    // Each frame is its marker line followed by 96 * 64 * 3 / 2 = 9216 bytes.
    for (uint32_t i = 0; i < 6; ++i) y4m += "FRAME\n" + PictureBytes(TestPattern::Make(96, 64, i));
    WriteFile(dir.path("clip.y4m"), y4m);
    // Neither --size nor --fps is passed: 96x64 and 25.00 in the output can come from the W, H and
    // F fields of the header.
    const ProgramResult result = Encode(
            {"-i", dir.path("clip.y4m"), "-o", dir.path("out.h264"), "--bitrate", "2M", "--psnr"});
    ASSERT_EQ(result.exitCode, kExitOk) << result.err;
    EXPECT_TRUE(Contains(result.err, "96x64 at 25.00 pictures/s")) << result.err;
    EXPECT_TRUE(Contains(result.err, "(6 pictures)")) << result.err;
    // If "PSNR" is missing, the inner find gives npos, and a search starting there gives npos too,
    // so the one check below covers both words.
    const size_t at = result.err.find("average ", result.err.find("PSNR"));
    ASSERT_NE(at, std::string::npos) << result.err;
    // "average " is 8 characters long, so the number starts at at + 8; stod stops at the first
    // character that does not belong to it.
    EXPECT_GT(std::stod(result.err.substr(at + 8)), 30.0) << result.err;
    ExpectPatternPictures(Codec::kAvc, dir.path("out.h264"), 96, 64, 6);
}

// A work may come back in several pieces (tiles, batches), each a work with its index: the
// program writes them all and waits for every work still out, also the end of the stream.
TEST(ProgramTest, WorksThatComeBackInPiecesAreWrittenWhole) {
    TempDir dir;
    const ProgramResult result = Encode(
            {"--size", "64x48", "--frames", "5", "--bitrate", "2M", "-o", dir.path("out.h264")},
            {{"KYN_STANDIN_FAULT", "pieces"}});
    ASSERT_EQ(result.exitCode, kExitOk) << result.err;
    // Pieces must not look like an irregular run: two works with the same index are expected to
    // pass without a warning.
    EXPECT_FALSE(Contains(result.err, "warning")) << result.err;
    ExpectPatternPictures(Codec::kAvc, dir.path("out.h264"), 64, 48, 5);
}

TEST(ProgramTest, RawInputThatEndsEarlyIsEncodedAsFarAsItGoes) {
    TempDir dir;
    std::string nv12;
    for (uint32_t i = 0; i < 5; ++i) {
        const Picture p = TestPattern::Make(64, 48, i);
        nv12 += std::string(p.y.begin(), p.y.end());
        // In NV12 the chroma samples alternate, U before V, after the whole luma plane.
        for (size_t k = 0; k < p.u.size(); ++k) {
            nv12 += char(p.u[k]);
            nv12 += char(p.v[k]);
        }
    }
    WriteFile(dir.path("whole.yuv"), nv12);
    // A 64x48 picture takes 3072 + 1536 = 4608 bytes. The cut file holds five of them and the
    // first 1000 bytes of a sixth.
    WriteFile(dir.path("cut.yuv"), nv12 + nv12.substr(0, 1000));
    struct Case {
        std::string input;
        std::string note;
    };
    for (const Case& c : {Case{"whole.yuv", "the input ends after 5 pictures (8 asked for)"},
                          Case{"cut.yuv", "ends inside picture 6: 1000 of 4608 bytes"}}) {
        const ProgramResult result =
                Encode({"-i", dir.path(c.input), "--size", "64x48", "--format", "nv12", "--frames",
                        "8", "--bitrate", "2M", "-o", dir.path("out.h264")});
        // A short input is not a failure: 8 pictures are asked for, 5 come out, and the status is
        // still success with a note. The bytes of the broken sixth picture must not reach the
        // stream.
        ASSERT_EQ(result.exitCode, kExitOk) << result.err;
        EXPECT_TRUE(Contains(result.err, c.note)) << result.err;
        EXPECT_TRUE(Contains(result.err, "pictures out     5")) << result.err;
        ExpectPatternPictures(Codec::kAvc, dir.path("out.h264"), 64, 48, 5);
    }
}

TEST(ProgramTest, FailuresEndTheProgramWithTheirOwnStatusAndMessage) {
    TempDir dir;
    const std::string out = dir.path("out.h264");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
            {{"-o", out, "--bogus"}, {}, kExitBadArguments, "unknown option --bogus"},
            {{"--size", "64x48"}, {}, kExitBadArguments, "no output file"},
            {{"-o", out, "-i", dir.path("missing.y4m")}, {}, kExitBadInput, "cannot open"},
            {{"-o", dir.path("no/such/dir/out.h264")}, {}, kExitOutputError, "cannot create"},
            {{"-o", out, "--library", dir.path("none.so")},
             {},
             kExitUnavailable,
             "cannot load the encoder library"},
            {{"-o", out, "--size", "64x48"},
             {{"KYN_STANDIN_FAULT", "refuse-size"}},
             kExitRefused,
             "refuses raw.size 64x48: BAD_VALUE"},
            {{"-o", out, "--size", "8000x48"}, {}, kExitRefused, "refuses raw.size 8000x48"},
            {{"-o", out, "--size", "64x48", "--frames", "6"},
             {{"KYN_STANDIN_FAULT", "fail-work:3"}},
             kExitEncodeError,
             "the work of picture 3 came back with error CORRUPTED (14)"},
            {{"-o", out, "--size", "64x48", "--frames", "6"},
             {{"KYN_STANDIN_FAULT", "error-at:4"}},
             kExitEncodeError,
             "the component reported error CORRUPTED (14)"},
            {{"-o", out, "--size", "64x48", "--frames", "2"},
             {{"KYN_STANDIN_FAULT", "error-on-stop"}},
             kExitOk,
             "warning: c2.kyn.standin.avc.encoder: the component reported error CORRUPTED (14) "
             "after its last work"},
            {{"-o", out, "--size", "64x48", "--frames", "6"},
             {{"KYN_STANDIN_FAULT", "empty-works"}},
             kExitEncodeError,
             "the 6 works came back done without a coded picture"},
            {{"-o", out, "--size", "64x48", "--frames", "6", "--timeout", "1"},
             {{"KYN_STANDIN_FAULT", "stall-after:2"}},
             kExitStalled,
             "stalled: nothing came back for 1 s (2 of"},
            {{"-o", out, "--size", "64x48", "--frames", "6", "--timeout", "1"},
             {{"KYN_STANDIN_FAULT", "hang-after:1"}},
             kExitStalled,
             "stop did not return within 1 s"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // A later --library wins, so the case with a missing library still names its own.
        args.insert(args.begin(), {"--library", kStandin});
        // Calls RunProgram directly to set a shorter limit of 60 s. The stall and hang cases pass
        // --timeout 1, so the program should end by itself long before that.
        const ProgramResult result = RunProgram(kProgram, args, c.env, 60);
        // Tells a program that had to be killed from one that ended with the wrong status.
        ASSERT_TRUE(result.finished) << c.message;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.message << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, c.message)) << c.message << ": " << result.err;
    }
}

// Without --library the program loads the library from its own directory, as the build lays
// them out.
TEST(ProgramTest, FindsTheLibraryBesideItself) {
    TempDir dir;
    std::filesystem::copy_file(kProgram, dir.path("kyn-encode"));
    std::filesystem::copy_file(kStandin, dir.path("libcodec2_kyn_venc.so"));
    // With add, the owner's execute bit is set on top of the bits the copy already has; the
    // default would replace them all.
    std::filesystem::permissions(dir.path("kyn-encode"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    // Encode() is not used here, because it would pass --library.
    const ProgramResult result =
            RunProgram(dir.path("kyn-encode"),
                       {"--size", "64x48", "--frames", "3", "-o", dir.path("out.h264")});
    ASSERT_EQ(result.exitCode, kExitOk) << result.err;
    EXPECT_TRUE(Contains(result.err, "c2.kyn.standin.avc.encoder")) << result.err;
}

}  // namespace
}  // namespace kyn::encode
