/*
 * Exercises the picture sources behind OpenPictureSource() with small files written to a temporary
 * directory. Expected pictures come from TestPattern::Make(), are serialised by the helpers below
 * in the layout under test, and are compared sample by sample after reading. The tables pair each
 * input with either the expected results or a fragment of the error text, so wording outside the
 * fragment may change freely.
 */
#include "PictureSource.h"
#include "ProgramRunner.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

namespace kyn::encode {
namespace {

using test::TempDir;
using test::WriteFile;

// Joins the planes without padding. It also serves as the body of a Y4M picture, which has the
// same order.
std::string I420Bytes(const Picture& p) {
    return std::string(p.y.begin(), p.y.end()) + std::string(p.u.begin(), p.u.end()) +
           std::string(p.v.begin(), p.v.end());
}

// After the luma plane, U and V samples alternate with U first. Both chroma planes must have the
// same size, as the loop indexes V by the size of U.
std::string Nv12Bytes(const Picture& p) {
    std::string bytes(p.y.begin(), p.y.end());
    for (size_t i = 0; i < p.u.size(); ++i) {
        bytes += char(p.u[i]);
        bytes += char(p.v[i]);
    }
    return bytes;
}

std::unique_ptr<PictureSource> Open(const Options& options, std::string* error) {
    return OpenPictureSource(options, error);
}

// Sizes are compared too, since equal sample vectors alone would not tell 16x8 from 8x16.
bool Same(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v;
}

TEST(InputTest, Y4mHeadersGiveSizeAndRateOrAClearRefusal) {
    struct Case {
        std::string header;
        bool opens;
        std::string detail;  // size and rate "WxH@num/den", or a part of the error
    };
    // The first three rows show that interlacing, aspect and X tags are ignored and that a header
    // without F gets 30/1. 420p10 is there because it begins like a supported name but has to be
    // refused.
    const std::vector<Case> cases = {
            {"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg", true, "64x48@25/1"},
            {"YUV4MPEG2 W64 H48 F30000:1001 C420mpeg2 XYSCSS=420JPEG", true, "64x48@30000/1001"},
            {"YUV4MPEG2 W64 H48", true, "64x48@30/1"},
            {"YUV4MPEG2 W64 F25:1", false, "no width (W) or height (H)"},
            {"YUV4MPEG2 W64 H48 F25:0", false, "bad frame rate F25:0"},
            {"YUV4MPEG2 Wabc H48", false, "bad width Wabc"},
            {"YUV4MPEG2 W64 H48 C444", false, "colour space 444 is not supported"},
            {"YUV4MPEG2 W64 H48 C420p10", false, "colour space 420p10"},
            {"YUV4MPEG2 W0 H48", false, "outside 1 to 16384"},
            {"YUV4MPEG2 W64 H99999", false, "outside 1 to 16384"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Options options;
        options.input = dir.path("clip.y4m");
        // A header alone is enough, since the size and rate are known before any picture is read.
        WriteFile(options.input, c.header + "\n");
        std::string error;
        std::unique_ptr<PictureSource> source = Open(options, &error);
        // Stops on a mismatch, so the branches below can rely on source being set exactly when the
        // case should open.
        ASSERT_EQ(source != nullptr, c.opens) << c.header << ": " << error;
        if (source) {
            const std::string got =
                    std::to_string(source->width()) + "x" + std::to_string(source->height()) + "@" +
                    std::to_string(source->rate().num) + "/" + std::to_string(source->rate().den);
            EXPECT_EQ(got, c.detail) << c.header;
        } else {
            EXPECT_NE(error.find(c.detail), std::string::npos) << c.header << ": " << error;
        }
    }
}

TEST(InputTest, Y4mPicturesAreReadUntilTheFileEndsOrBreaks) {
    TempDir dir;
    // Consecutive indexes give different pictures, so a reader that returned the first one twice
    // would be noticed.
    const Picture a = TestPattern::Make(16, 8, 0), b = TestPattern::Make(16, 8, 1);
    const std::string header = "YUV4MPEG2 W16 H8 F25:1\n";
    struct Case {
        std::string body;
        std::vector<PictureSource::Result> results;
        std::string error;
    };
    // A 16x8 picture takes 128 luma and twice 32 chroma bytes, hence the 192 in the message. The
    // rows cover a regular end with frame parameters, a cut inside the samples, a cut inside the
    // frame line, and a wrong line with data behind it. The two cuts give kShort, the wrong line
    // kError.
    const std::vector<Case> cases = {
            {"FRAME\n" + I420Bytes(a) + "FRAME Ixyz\n" + I420Bytes(b),
             {PictureSource::Result::kPicture, PictureSource::Result::kPicture,
              PictureSource::Result::kEnd},
             ""},
            {"FRAME\n" + I420Bytes(a) + "FRAME\n" + I420Bytes(b).substr(0, 100),
             {PictureSource::Result::kPicture, PictureSource::Result::kShort},
             "ends inside picture 2: 100 of 192 bytes"},
            {"FRAME\n" + I420Bytes(a) + "FRA",
             {PictureSource::Result::kPicture, PictureSource::Result::kShort},
             "ends inside the header of picture 2"},
            {"FRAME\n" + I420Bytes(a) + "GARBAGE\n" + I420Bytes(b),
             {PictureSource::Result::kPicture, PictureSource::Result::kError},
             "picture 2: no FRAME line"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Options options;
        options.input = dir.path("clip.y4m");
        // The same path is rewritten for each case, so the source of the previous round must not
        // be used any more.
        WriteFile(options.input, header + cases[i].body);
        std::string error;
        std::unique_ptr<PictureSource> source = Open(options, &error);
        ASSERT_NE(source, nullptr) << error;
        Picture picture;
        for (size_t step = 0; step < cases[i].results.size(); ++step) {
            ASSERT_EQ(source->read(&picture), cases[i].results[step])
                    << "case " << i << " step " << step;
            if (cases[i].results[step] == PictureSource::Result::kPicture) {
                // Step 0 should deliver the first picture and step 1 the second; no case holds
                // more than two.
                EXPECT_TRUE(Same(picture, step == 0 ? a : b)) << "case " << i << " step " << step;
            }
        }
        if (!cases[i].error.empty()) {
            EXPECT_NE(source->error().find(cases[i].error), std::string::npos)
                    << "case " << i << ": " << source->error();
        }
    }
}

TEST(InputTest, RawI420AndNv12GiveTheSamePictures) {
    TempDir dir;
    // The pattern's U varies by column and its V by row, so swapped or wrongly interleaved chroma
    // would fail the comparison.
    const Picture a = TestPattern::Make(32, 16, 3), b = TestPattern::Make(32, 16, 4);
    for (RawLayout layout : {RawLayout::kI420, RawLayout::kNV12}) {
        Options options;
        options.input = dir.path("clip.yuv");
        options.width = 32;
        options.height = 16;
        options.rawLayout = layout;
        // Both helpers have the same signature, so the layout selects a function pointer and the
        // rest of the test is shared.
        auto bytes = layout == RawLayout::kI420 ? I420Bytes : Nv12Bytes;
        // Two whole pictures and the start of a third.
        WriteFile(options.input, bytes(a) + bytes(b) + bytes(a).substr(0, 10));
        std::string error;
        std::unique_ptr<PictureSource> source = Open(options, &error);
        ASSERT_NE(source, nullptr) << error;
        // The file has 2 * 768 + 10 = 1546 bytes, and only its whole pictures count.
        EXPECT_EQ(source->pictureCount(), 2u);
        Picture picture;
        ASSERT_EQ(source->read(&picture), PictureSource::Result::kPicture);
        EXPECT_TRUE(Same(picture, a));
        ASSERT_EQ(source->read(&picture), PictureSource::Result::kPicture);
        EXPECT_TRUE(Same(picture, b));
        // The ten leftover bytes must be reported as a cut third picture rather than dropped as a
        // regular end. 768 is 512 luma plus twice 128 chroma bytes.
        ASSERT_EQ(source->read(&picture), PictureSource::Result::kShort);
        EXPECT_NE(source->error().find("ends inside picture 3: 10 of 768 bytes"), std::string::npos)
                << source->error();
    }
}

TEST(InputTest, FilesThatCannotBeUsedAreRefused) {
    TempDir dir;
    // Both files exist and the Y4M header is valid, so their refusals can only come from the size
    // option: missing for the raw file, which does not describe itself, and superfluous for the
    // Y4M file, which does.
    WriteFile(dir.path("clip.yuv"), std::string(100, '\0'));
    WriteFile(dir.path("clip.y4m"), "YUV4MPEG2 W16 H8\n");
    struct Case {
        std::string input;
        bool withSize;
        std::string error;
    };
    // An empty name makes dir.path() stand for the directory itself. The first two rows pass a
    // size so that a missing one cannot be the reason for the refusal.
    const std::vector<Case> cases = {
            {dir.path("missing.yuv"), true, "cannot open"},
            {dir.path(""), true, "it is a directory"},
            {dir.path("clip.yuv"), false, "give its picture size with --size"},
            {dir.path("clip.y4m"), true, "drop --size"},
    };
    for (const Case& c : cases) {
        Options options;
        options.input = c.input;
        if (c.withSize) {
            options.width = 16;
            options.height = 8;
        }
        std::string error;
        // Both the null result and the message are checked, so a refusal for another reason does
        // not pass.
        EXPECT_EQ(Open(options, &error), nullptr) << c.input;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.input << ": " << error;
    }
}

}  // namespace
}  // namespace kyn::encode
