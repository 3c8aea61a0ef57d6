/*
 * Feeds argument lists to ParseOptions and checks both of its results: the filled Options on
 * success, the error text on failure. The refusal cases run from a table in which each entry names
 * a fragment its message must contain. The acceptance tests read the parsed fields back, including
 * the values ParseOptions works out itself, such as the reduced frame rate and the picture count
 * for heif. The last test leaves parsing aside and checks that SyncFrameIntervalUs can be turned
 * back into the picture count it came from.
 */
#include "ComponentConfig.h"
#include "Options.h"

#include <C2Config.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyn::encode {
namespace {

// Puts a program name in front, as argv[0] of a real command line. The pointers in argv point into
// the strings of args, so args must not change once they are taken. No null pointer ends argv; the
// count passed along is its one bound.
bool Parse(std::vector<std::string> args, Options* options, std::string* error) {
    args.insert(args.begin(), "kyn-encode");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return ParseOptions(int(argv.size()), argv.data(), options, error);
}

TEST(OptionsTest, RefusesMalformedArgumentsWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;  // a part of the error message
    };
    // Entries carry "-o x" unless the missing output is the point, so that the option under test
    // is what gets refused. The level case names no codec and still expects "avc" in the message,
    // which pins avc as the default. A bare -o is reported under its long name, --output.
    const std::vector<Case> cases = {
            {{"-o", "x", "--bogus"}, "unknown option --bogus"},
            {{"-o"}, "--output needs a value"},
            {{"-o", "x", "--size", "352"}, "--size 352: expected WIDTHxHEIGHT"},
            {{"-o", "x", "--size", "0x288"}, "--size 0x288"},
            {{"-o", "x", "--size", "20000x20"}, "--size 20000x20"},
            {{"-o", "x", "--frames", "0"}, "--frames 0"},
            {{"-o", "x", "--frames", "-3"}, "--frames -3"},
            {{"-o", "x", "--fps", "0"}, "--fps 0"},
            {{"-o", "x", "--fps", "30/0"}, "--fps 30/0"},
            {{"-o", "x", "--fps", "fast"}, "--fps fast"},
            {{"-o", "x", "--codec", "vp9"}, "--codec vp9: expected avc, hevc"},
            {{"-o", "x", "--bitrate", "5G"}, "--bitrate 5G"},
            {{"-o", "x", "--bitrate", "99999M"}, "--bitrate 99999M"},
            {{"-o", "x", "--mode", "abr"}, "--mode abr"},
            {{"-o", "x", "--format", "yuyv"}, "--format yuyv"},
            {{"-o", "x", "--timeout", "0"}, "--timeout 0"},
            {{"-o", "x", "--psnr=yes"}, "--psnr takes no value"},
            {{"-o", "x", "--codec", "h263", "--profile", "high"}, "not a h263 profile"},
            {{"-o", "x", "--level", "7.5"}, "not a avc level"},
            {{"-o", "x", "--codec", "heif", "--frames", "2"}, "heif encodes one still picture"},
            {{"--size", "352x288"}, "no output file"},
            {{"-o", "x", "--codec", "mpeg4", "--secure"}, "no secure mpeg4 component"},
            {{"-o", "x", "--engine", "gpu"}, "--engine gpu: expected v4l2 or proprietary"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        // The joined arguments go into the failure text, because one loop runs all cases and the
        // line alone would not tell which one failed.
        EXPECT_FALSE(Parse(c.args, &options, &error)) << joined;
        EXPECT_NE(error.find(c.reason), std::string::npos) << joined << "-> " << error;
    }
}

TEST(OptionsTest, ReadsEveryOptionInBothForms) {
    Options options;
    std::string error;
    // Mixes "--name value" with "--name=value" and puts flags without a value between them, so an
    // option that took one argument too many or too few would shift all that follow.
    ASSERT_TRUE(Parse({"-i",        "in.y4m",     "--output=out.h264",
                       "--size",    "640x480",    "--frames=12",
                       "--fps",     "30000/1001", "--codec",
                       "hevc",      "--bitrate",  "2M",
                       "--mode",    "cbr",        "--gop",
                       "0",         "--profile",  "main",
                       "--level",   "4.1",        "--prepend-headers",
                       "--psnr",    "--library",  "/x/lib.so",
                       "--timeout", "3",          "--format",
                       "nv12"},
                      &options, &error))
            << error;
    EXPECT_EQ(options.input, "in.y4m");
    EXPECT_EQ(options.output, "out.h264");
    EXPECT_EQ(*options.width, 640u);
    EXPECT_EQ(*options.height, 480u);
    EXPECT_EQ(*options.frames, 12u);
    EXPECT_EQ(options.rate->num, 30000u);
    EXPECT_EQ(options.rate->den, 1001u);
    EXPECT_EQ(options.codec, Codec::kHevc);
    // The suffix M is decimal: 2M is 2 * 1000000, not 2 * 1048576.
    EXPECT_EQ(*options.bitrate, 2000000u);
    EXPECT_EQ(*options.mode, BitrateMode::kConstant);
    // Zero is a valid --gop, unlike --frames, where the table above expects 0 to be refused.
    EXPECT_EQ(*options.gop, 0u);
    EXPECT_EQ(options.profile, "main");
    EXPECT_EQ(options.level, "4.1");
    EXPECT_TRUE(options.prependHeaders);
    EXPECT_TRUE(options.psnr);
    EXPECT_EQ(options.library, "/x/lib.so");
    EXPECT_EQ(options.timeoutSeconds, 3u);
    EXPECT_EQ(options.rawLayout, RawLayout::kNV12);
}

TEST(OptionsTest, DecimalRatesBecomeExactFractions) {
    struct Case {
        const char* text;
        uint32_t num, den;
    };
    // Decimals are scaled by their digits and reduced: 12.5 is 125/10, then 25/2, while 2997/100
    // has no common factor and stays. 29.97 is taken literally and is not turned into 30000/1001.
    for (const Case& c : {Case{"30", 30, 1}, Case{"29.97", 2997, 100}, Case{"12.5", 25, 2},
                          Case{"24000/1001", 24000, 1001}}) {
        Options options;
        std::string error;
        ASSERT_TRUE(Parse({"-o", "x", "--fps", c.text}, &options, &error)) << c.text << error;
        EXPECT_EQ(options.rate->num, c.num) << c.text;
        EXPECT_EQ(options.rate->den, c.den) << c.text;
    }
}

TEST(OptionsTest, HeifIsOneStillPictureAndHelpNeedsNothingElse) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"-o", "x.hevc", "--codec", "heif"}, &options, &error)) << error;
    // No --frames was given here: the count of 1 comes from the codec.
    EXPECT_EQ(*options.frames, 1u);
    ASSERT_TRUE(Parse({"--help"}, &options, &error)) << error;
    EXPECT_TRUE(options.help);
}

// The interval a component turns back into pictures must give the asked-for count again,
// also at rates whose interval is not a whole number of microseconds.
TEST(OptionsTest, SyncFrameIntervalRoundTripsToTheGop) {
    for (const Rate rate : {Rate{30, 1}, Rate{30000, 1001}, Rate{25, 1}, Rate{24000, 1001}}) {
        for (uint32_t gop : {1u, 10u, 30u, 250u}) {
            const int64_t us = SyncFrameIntervalUs(gop, rate);
            const double back = double(us) * rate.value() / 1e6;
            // The cast truncates, so the interval has to be rounded up. One picture at 30/s lasts
            // 33333.3 us: 33333 gives back 0.99999, which becomes 0, while 33334 gives 1.00002,
            // which becomes 1.
            EXPECT_EQ(uint32_t(back), gop) << gop << " at " << rate.num << "/" << rate.den;
        }
    }
    EXPECT_LT(SyncFrameIntervalUs(0, Rate{30, 1}), 0);
}

}  // namespace
}  // namespace kyn::encode
