#include <enccore/Encoder.h>

#include <gtest/gtest.h>

#include "StreamCheck.h"

namespace kyn::enccore {
namespace {

using test::CodedUnit;
using test::Planar;

constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;

Settings smallSettings(Codec codec) {
    Settings s;
    s.codec = codec;
    s.width = kWidth;
    s.height = kHeight;
    s.bitrate = 1500000;
    s.keyFramePeriod = 10;
    return s;
}

std::unique_ptr<Encoder> open(const Settings& s) {
    std::string error;
    auto encoder = Encoder::create(s, &error);
    EXPECT_TRUE(encoder) << error;
    return encoder;
}

[[maybe_unused]] std::vector<const CodedUnit*> pictureUnits(const std::vector<CodedUnit>& units) {
    std::vector<const CodedUnit*> pictures;
    for (const auto& u : units) {
        if (u.unit.kind == UnitKind::kPicture) pictures.push_back(&u);
    }
    return pictures;
}

const char* name(Codec codec) {
    switch (codec) {
        case Codec::kH264: return "H264";
        case Codec::kHevc: return "Hevc";
        case Codec::kMpeg4: return "Mpeg4";
        case Codec::kH263: return "H263";
    }
    return "?";
}

class PerCodec : public ::testing::TestWithParam<Codec> {};

// One picture in gives one unit out, in order, with the picture's timestamp, and the stream
// decodes to the input.
TEST_P(PerCodec, EncodesEachPictureIntoOneDecodableUnit) {
    auto encoder = open(smallSettings(GetParam()));
    ASSERT_TRUE(encoder);
    std::vector<CodedUnit> units;
    for (uint32_t i = 0; i < 30; ++i) {
        const std::vector<uint8_t> bytes =
            test::pack(test::makePicture(kWidth, kHeight, i), PixelLayout::kI420, kWidth, kHeight);
        Picture picture;
        picture.planes[0] = {bytes.data(), bytes.size()};
        picture.timestampUs = 1000 * int64_t(i) + 7;
        ASSERT_EQ(encoder->encode(picture), Status::kOk);
        const size_t before = units.size();
        test::takeAll(*encoder, &units);
        ASSERT_EQ(units.size(), before + 1) << "picture " << i;
        EXPECT_EQ(units.back().unit.kind, UnitKind::kPicture);
        EXPECT_EQ(units.back().unit.timestampUs, picture.timestampUs);
    }
    ASSERT_EQ(encoder->drain(), Status::kOk);
    EXPECT_FALSE(encoder->hasUnit());

    const std::vector<Planar> decoded = test::decode(GetParam(), units, false);
    ASSERT_EQ(decoded.size(), 30u);
    for (uint32_t i = 0; i < decoded.size(); ++i) {
        EXPECT_GT(test::psnr(decoded[i], test::makePicture(kWidth, kHeight, i)), 30.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PerCodec,
                         ::testing::Values(Codec::kH264, Codec::kHevc, Codec::kMpeg4, Codec::kH263),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
}  // namespace kyn::enccore
