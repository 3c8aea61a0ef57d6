/*
 * Drives encoders through Encoder::create and checks what comes out: the order, timestamps, kinds
 * and sizes of units, the headers, the refusals and the picture quality. The usual path packs a
 * generated picture into bytes, points a Picture at them, calls encode() and takes the waiting
 * units. The collected units are then decoded and compared with the generated pictures, or their
 * sizes are added up. smallSettings() is the common starting point, which a test alters before it
 * opens the encoder. Behaviour shared by the codecs is tested through parameters or a table of
 * cases.
 */
#include <enccore/Encoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "StreamCheck.h"

namespace kyn::enccore {
namespace {

using test::CodedUnit;
using test::Planar;

constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;

// Fields not set here keep the defaults of Settings, so a test changes just what it is about. The
// key-frame positions expected further down rest on the period of 10.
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
    // A fatal ASSERT needs a function returning void, so a failed create is recorded here and null
    // is returned. Callers have to check the pointer before they use it.
    EXPECT_TRUE(encoder) << error;
    return encoder;
}

// The result points into `units`, so that vector must outlive it and must not grow while the
// pointers are in use.
std::vector<const CodedUnit*> pictureUnits(const std::vector<CodedUnit>& units) {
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
        // The Picture holds bare pointers into this vector, which therefore has to live until
        // encode() has returned.
        const std::vector<uint8_t> bytes = test::pack(test::makePicture(kWidth, kHeight, i),
                                                      PixelLayout::kI420, kWidth, kHeight);
        Picture picture;
        picture.planes[0] = {bytes.data(), bytes.size()};
        // The step and the odd offset make the timestamp differ from the picture index and from
        // zero, so a unit stamped with a counter or a default would be noticed.
        picture.timestampUs = 1000 * int64_t(i) + 7;
        ASSERT_EQ(encoder->encode(picture), Status::kOk);
        const size_t before = units.size();
        test::takeAll(*encoder, &units);
        // With these settings no picture may be held back, so its unit must be there right after
        // encode(). This is also why drain() is expected to release nothing.
        ASSERT_EQ(units.size(), before + 1) << "picture " << i;
        EXPECT_EQ(units.back().unit.kind, UnitKind::kPicture);
        EXPECT_EQ(units.back().unit.timestampUs, picture.timestampUs);
    }
    ASSERT_EQ(encoder->drain(), Status::kOk);
    EXPECT_FALSE(encoder->hasUnit());

    const std::vector<Planar> decoded = test::decode(GetParam(), units, false);
    ASSERT_EQ(decoded.size(), 30u);
    for (uint32_t i = 0; i < decoded.size(); ++i) {
        // Pictures are matched by index and the original is generated again from the same
        // arguments, so the inputs need not be kept. Coding is lossy, hence a quality threshold in
        // place of equality.
        EXPECT_GT(test::psnr(decoded[i], test::makePicture(kWidth, kHeight, i)), 30.0)
                << "picture " << i;
    }
}

// Positions are counted among the picture units alone, so a separate header unit does not shift
// them.
std::vector<uint32_t> keyPictures(const std::vector<CodedUnit>& units) {
    std::vector<uint32_t> keys;
    const auto pictures = pictureUnits(units);
    for (uint32_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i]->unit.keyFrame) keys.push_back(i);
    }
    return keys;
}

// Encodes `count` pictures, asking for a key frame before picture `forcedAt`.
std::vector<CodedUnit> encodeWithForcedKey(Encoder& encoder, uint32_t count, uint32_t forcedAt) {
    std::vector<CodedUnit> units;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes = test::pack(test::makePicture(kWidth, kHeight, i),
                                                      PixelLayout::kI420, kWidth, kHeight);
        Picture picture;
        picture.planes[0] = {bytes.data(), bytes.size()};
        picture.timestampUs = i;
        // The request comes before encode() because it applies to the next picture given, here the
        // one numbered forcedAt.
        if (i == forcedAt) encoder.requestKeyFrame();
        EXPECT_EQ(encoder.encode(picture), Status::kOk);
        test::takeAll(encoder, &units);
    }
    return units;
}

// The period counts from the last key frame, forced or periodic, as a hardware encoder's does.
TEST_P(PerCodec, KeyFramesFollowThePeriodAndTheRequest) {
    auto encoder = open(smallSettings(GetParam()));
    ASSERT_TRUE(encoder);
    const auto units = encodeWithForcedKey(*encoder, 30, 14);
    // The forced key at 14 restarts the count: the next one falls at 14 + 10 = 24 rather than at
    // 20, and the one after that, 34, lies past the 30 pictures.
    EXPECT_EQ(keyPictures(units), (std::vector<uint32_t>{0, 10, 14, 24}));
}

// Bits per second of a two-second clip.
double clipBitrate(Codec codec, uint32_t target) {
    Settings s = smallSettings(codec);
    s.bitrate = target;
    s.keyFramePeriod = 30;
    auto encoder = open(s);
    // Zero lies below the lower limits the caller checks, so a failed open cannot pass as a low
    // bitrate.
    if (!encoder) return 0;
    size_t bytes = 0;
    for (const auto& unit : test::encodePattern(*encoder, 60)) bytes += unit.bytes.size();
    // Sixty pictures are taken as two seconds. A target of 150000 bits per second thus corresponds
    // to 150000 * 2 / 8 = 37500 bytes for the clip.
    return bytes * 8 / 2.0;
}

TEST_P(PerCodec, BitrateFollowsTheTarget) {
    const double low = clipBitrate(GetParam(), 150000);
    const double high = clipBitrate(GetParam(), 600000);
    // The wide margins leave room for rate control on a short clip. They do not overlap, as 150000
    // * 1.6 = 240000 is less than 600000 * 0.5 = 300000, so the two targets are told apart.
    EXPECT_LT(low, high);
    EXPECT_GT(low, 150000 * 0.5);
    EXPECT_LT(low, 150000 * 1.6);
    EXPECT_GT(high, 600000 * 0.5);
    EXPECT_LT(high, 600000 * 1.6);
}

TEST_P(PerCodec, ConstantQpSetsTheQuantiser) {
    const bool mpegFamily = GetParam() == Codec::kMpeg4 || GetParam() == Codec::kH263;
    size_t bytes[2] = {0, 0};
    // The scales differ: MPEG-4 and H.263 quantisers end at 31, while 8-bit H.264 and HEVC go up
    // to 51. Each pair takes a fine and a coarse value from its own scale.
    const int32_t qps[2] = {mpegFamily ? 2 : 18, mpegFamily ? 31 : 45};
    for (int i = 0; i < 2; ++i) {
        Settings s = smallSettings(GetParam());
        s.rateControl = RateControl::kConstantQp;
        s.constantQp = qps[i];
        auto encoder = open(s);
        ASSERT_TRUE(encoder);
        for (const auto& unit : test::encodePattern(*encoder, 10)) bytes[i] += unit.bytes.size();
    }
    // Index 0 is the fine quantiser. The factor of four shows that the value reaches the codec,
    // beyond any small variation in size.
    EXPECT_GT(bytes[0], 4 * bytes[1]);
}

// Whether the bytes hold a sequence-level header of the codec (SPS, VPS/SPS, VOL).
bool holdsStreamHeader(Codec codec, const std::vector<uint8_t>& bytes) {
    // The bound keeps the byte after the start code inside the vector, and a vector of fewer than
    // four bytes skips the loop. Four-byte start codes are found too, one position later.
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const uint8_t code = bytes[i + 3];
        switch (codec) {
            case Codec::kH264:
                // The low five bits are the NAL unit type, so 0x67 gives 7, a sequence parameter
                // set, whatever its priority bits.
                if ((code & 0x1f) == 7) return true;
                break;
            case Codec::kHevc:
                // HEVC keeps the type in the six bits above the lowest: 0x40 gives 32 (VPS) and
                // 0x42 gives 33 (SPS).
                if (((code >> 1) & 0x3f) == 32 || ((code >> 1) & 0x3f) == 33) return true;
                break;
            case Codec::kMpeg4:
                // Video object layer start codes take up the whole range from 0x20 to 0x2f, with
                // the layer number in the low four bits.
                if (code >= 0x20 && code <= 0x2f) return true;
                break;
            case Codec::kH263: break;
        }
    }
    return false;
}

TEST_P(PerCodec, HeadersPrecedeEveryKeyFrameWhenPrepended) {
    auto encoder = open(smallSettings(GetParam()));
    ASSERT_TRUE(encoder);
    // With headers inside the pictures there is no separate config to report, so the accessor
    // stays empty.
    EXPECT_TRUE(encoder->codecConfig().empty());
    const auto units = encodeWithForcedKey(*encoder, 25, 14);
    for (const CodedUnit* picture : pictureUnits(units)) {
        if (GetParam() == Codec::kH263) break;
        // Comparing the two flags checks both directions: a key frame must carry headers and
        // another picture must not.
        EXPECT_EQ(holdsStreamHeader(GetParam(), picture->bytes), picture->unit.keyFrame)
                << "picture " << picture->unit.timestampUs;
    }
    // This runs for H.263 as well, since the break above leaves just the loop. No unit of its own
    // may appear for headers.
    EXPECT_EQ(pictureUnits(units).size(), units.size());
}

TEST_P(PerCodec, HeadersComeOnceAsTheirOwnUnitWhenNotPrepended) {
    Settings s = smallSettings(GetParam());
    s.prependHeaders = false;
    auto encoder = open(s);
    ASSERT_TRUE(encoder);
    const auto units = encodeWithForcedKey(*encoder, 25, 14);
    ASSERT_FALSE(units.empty());
    const auto pictures = pictureUnits(units);
    if (GetParam() == Codec::kH263) {
        // H.263 has no stream headers: every unit is a picture.
        EXPECT_EQ(pictures.size(), units.size());
        return;
    }
    // One header unit and 25 pictures. The forced key at 14 and the periodic ones at 10 and 24
    // must not add further header units.
    ASSERT_EQ(units.size(), 26u);
    EXPECT_EQ(units[0].unit.kind, UnitKind::kCodecConfig);
    EXPECT_EQ(units[0].unit.timestampUs, 0);  // the first picture's
    EXPECT_FALSE(units[0].unit.keyFrame);
    EXPECT_TRUE(holdsStreamHeader(GetParam(), units[0].bytes));
    // The same bytes are reachable in two ways, as the first unit and through codecConfig(), and
    // the two must agree.
    EXPECT_EQ(units[0].bytes, encoder->codecConfig());
    for (const CodedUnit* picture : pictures) {
        // This covers the key frames too: once headers travel apart, no picture may repeat them.
        EXPECT_FALSE(holdsStreamHeader(GetParam(), picture->bytes))
                << "picture " << picture->unit.timestampUs;
    }
    // Decoders take the unit as out-of-band headers or in band ahead of the pictures.
    EXPECT_EQ(test::decode(GetParam(), units, true).size(), 25u);
    EXPECT_EQ(test::decode(GetParam(), units, false).size(), 25u);
}

// The generator's result becomes part of the test name, where googletest accepts letters, digits
// and underscores but no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Codecs, PerCodec,
                         ::testing::Values(Codec::kH264, Codec::kHevc, Codec::kMpeg4, Codec::kH263),
                         [](const auto& info) { return std::string(name(info.param)); });

struct LayoutCase {
    const char* name;
    PixelLayout layout;
    uint32_t stride;
    uint32_t sliceHeight;
    uint32_t planeCount;  // 1: one buffer; 2: luma + chroma; 3: luma + two chroma planes
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Splits a packed picture into the planes a driver would map.
std::vector<std::vector<uint8_t>> splitPlanes(const std::vector<uint8_t>& packed,
                                              const LayoutCase& c) {
    // The split follows the padded geometry: 192 by 144 gives 27648 luma bytes, although the
    // visible picture has 176 * 144 = 25344.
    const size_t luma = size_t(c.stride) * c.sliceHeight;
    if (c.planeCount == 1) return {packed};
    if (c.planeCount == 2) {
        return {std::vector<uint8_t>(packed.begin(), packed.begin() + luma),
                std::vector<uint8_t>(packed.begin() + luma, packed.end())};
    }
    // Half the stride times half the slice height is a quarter of the luma size, for example 96 *
    // 72 = 6912 of 27648. The packed order is kept, so the first chroma plane of YV12 holds V.
    const size_t quarter = luma / 4;
    return {std::vector<uint8_t>(packed.begin(), packed.begin() + luma),
            std::vector<uint8_t>(packed.begin() + luma, packed.begin() + luma + quarter),
            std::vector<uint8_t>(packed.begin() + luma + quarter, packed.end())};
}

// Every layout, with padded rows and rows below the picture, reads into the same picture.
TEST_P(Layouts, ReadsThePictureWhateverTheLayout) {
    const LayoutCase& c = GetParam();
    Settings s = smallSettings(Codec::kH264);
    s.layout = c.layout;
    s.stride = c.stride;
    s.sliceHeight = c.sliceHeight;
    auto encoder = open(s);
    ASSERT_TRUE(encoder);
    std::vector<CodedUnit> units;
    for (uint32_t i = 0; i < 5; ++i) {
        const auto packed = test::pack(test::makePicture(kWidth, kHeight, i), c.layout, c.stride,
                                       c.sliceHeight);
        // These copies back the plane pointers set below and so have to stay alive through
        // encode().
        const auto planes = splitPlanes(packed, c);
        Picture picture;
        picture.planeCount = c.planeCount;
        for (uint32_t p = 0; p < c.planeCount; ++p)
            picture.planes[p] = {planes[p].data(), planes[p].size()};
        ASSERT_EQ(encoder->encode(picture), Status::kOk);
        test::takeAll(*encoder, &units);
    }
    const auto decoded = test::decode(Codec::kH264, units, false);
    ASSERT_EQ(decoded.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_GT(test::psnr(decoded[i], test::makePicture(kWidth, kHeight, i)), 30.0)
                << "picture " << i;
    }
}

// A slice height of 160 puts 16 extra rows between luma and chroma, and a stride of 192 puts 16
// extra bytes after a row. I420 in two planes also covers the case where both chroma planes share
// the second buffer.
INSTANTIATE_TEST_SUITE_P(
        Inputs, Layouts,
        ::testing::Values(LayoutCase{"I420", PixelLayout::kI420, kWidth, kHeight, 1},
                          LayoutCase{"YV12Padded", PixelLayout::kYV12, 192, 160, 1},
                          LayoutCase{"NV12Padded", PixelLayout::kNV12, 192, 160, 1},
                          LayoutCase{"NV21TwoPlanes", PixelLayout::kNV21, 192, 144, 2},
                          LayoutCase{"I420TwoPlanes", PixelLayout::kI420, kWidth, 160, 2},
                          LayoutCase{"YV12ThreePlanes", PixelLayout::kYV12, 192, 144, 3}),
        [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderOutput, ReportsATooSmallBufferAndKeepsTheUnit) {
    auto encoder = open(smallSettings(Codec::kH264));
    ASSERT_TRUE(encoder);
    const auto bytes =
            test::pack(test::makePicture(kWidth, kHeight, 0), PixelLayout::kI420, kWidth, kHeight);
    Picture picture;
    picture.planes[0] = {bytes.data(), bytes.size()};
    picture.timestampUs = 42;
    ASSERT_EQ(encoder->encode(picture), Status::kOk);

    // The fill value makes a partial write visible when the vector is compared after the refused
    // call.
    std::vector<uint8_t> small(16, 0xAB);
    Unit unit;
    // The refusal still reports the size needed, and the unit stays at the head of the queue for
    // another attempt.
    ASSERT_EQ(encoder->takeUnit({small.data(), small.size()}, &unit), Status::kBufferTooSmall);
    EXPECT_GT(unit.size, small.size());
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0xAB));  // nothing written past or into it
    EXPECT_TRUE(encoder->hasUnit());

    // A buffer of just the reported size must do, so the report may not be an estimate and no
    // spare room may be asked for.
    std::vector<uint8_t> exact(unit.size);
    Unit taken;
    ASSERT_EQ(encoder->takeUnit({exact.data(), exact.size()}, &taken), Status::kOk);
    EXPECT_EQ(taken.size, unit.size);
    EXPECT_EQ(taken.timestampUs, 42);
    EXPECT_TRUE(taken.keyFrame);
    // The unit was handed over once, so a second take finds the queue empty instead of returning
    // it again.
    EXPECT_EQ(encoder->takeUnit({exact.data(), exact.size()}, &taken), Status::kNoUnit);

    // A unit the caller gives up on can be dropped.
    picture.timestampUs = 43;
    ASSERT_EQ(encoder->encode(picture), Status::kOk);
    // An empty buffer is refused like any other short one, which leaves the unit in place for
    // discardUnit().
    ASSERT_EQ(encoder->takeUnit({nullptr, 0}, &unit), Status::kBufferTooSmall);
    encoder->discardUnit();
    EXPECT_FALSE(encoder->hasUnit());
}

TEST(EncoderInput, RefusesMalformedPicturesAndGoesOn) {
    Settings s = smallSettings(Codec::kH264);
    s.layout = PixelLayout::kNV12;
    auto encoder = open(s);
    ASSERT_TRUE(encoder);
    const auto good =
            test::pack(test::makePicture(kWidth, kHeight, 0), PixelLayout::kNV12, kWidth, kHeight);
    const size_t luma = size_t(kWidth) * kHeight;

    struct Case {
        const char* what;
        Picture picture;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, std::initializer_list<Picture::Plane> planes) {
        Case c{what, {}};
        c.picture.planeCount = uint32_t(planes.size());
        uint32_t i = 0;
        for (const auto& plane : planes) {
            // The count above keeps the full number of planes while the copy stops at three, so
            // the four-plane case reports 4 without writing a fourth entry.
            if (i < 3) c.picture.planes[i] = plane;
            ++i;
        }
        cases.push_back(c);
    };
    add("no plane", {});
    add("null data", {{nullptr, good.size()}});
    // NV12 at 176 by 144 needs 25344 luma and 12672 chroma bytes. One byte less leaves 12671
    // behind the chroma offset, so the luma check passes and the chroma check fails.
    add("one byte short", {{good.data(), good.size() - 1}});
    add("chroma plane short", {{good.data(), luma}, {good.data() + luma, luma / 2 - 1}});
    // The number of planes alone rules this out for interleaved chroma, before any plane size is
    // looked at.
    add("three planes for NV12",
        {{good.data(), luma}, {good.data() + luma, luma / 4}, {good.data(), luma / 4}});
    add("four planes",
        {{good.data(), luma}, {good.data(), luma}, {good.data(), luma}, {good.data(), luma}});
    for (const Case& c : cases) {
        // One encoder serves all cases, so a refusal that left something behind would disturb the
        // cases after it or the good picture at the end.
        EXPECT_EQ(encoder->encode(c.picture), Status::kBadInput) << c.what;
        EXPECT_FALSE(encoder->lastError().empty()) << c.what;
        EXPECT_FALSE(encoder->hasUnit()) << c.what;
    }
    Picture picture;
    picture.planes[0] = {good.data(), good.size()};
    EXPECT_EQ(encoder->encode(picture), Status::kOk);
    std::vector<CodedUnit> units;
    test::takeAll(*encoder, &units);
    ASSERT_EQ(units.size(), 1u);
    // The refused pictures do not count: the first accepted one still opens the stream and has to
    // be a key frame.
    EXPECT_TRUE(units[0].unit.keyFrame);
}

TEST(EncoderCreate, RefusesSettingsThatCannotBeEncoded) {
    struct Case {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so a table row can carry
        // its own change.
        void (*change)(Settings*);
    };
    const Case cases[] = {
            {"odd width", [](Settings* s) { s->width = 175; }},
            {"zero height", [](Settings* s) { s->height = 0; }},
            {"zero frame rate", [](Settings* s) { s->frameRateNum = 0; }},
            {"zero bitrate", [](Settings* s) { s->bitrate = 0; }},
            {"bounds the wrong way round",
             [](Settings* s) {
                 s->minQp = 40;
                 s->maxQp = 20;
             }},
            {"stride below the width", [](Settings* s) { s->stride = kWidth - 2; }},
            {"slice height below the height", [](Settings* s) { s->sliceHeight = kHeight - 2; }},
            {"unknown layout", [](Settings* s) { s->layout = static_cast<PixelLayout>(9); }},
            {"unknown codec", [](Settings* s) { s->codec = static_cast<Codec>(9); }},
    };
    for (const Case& c : cases) {
        // Starting afresh from valid settings makes the single change the sole reason for the
        // refusal.
        Settings s = smallSettings(Codec::kH264);
        c.change(&s);
        std::string error;
        EXPECT_EQ(Encoder::create(s, &error), nullptr) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Bytes coded for each picture, with `change(i)` run before picture i is given.
struct PictureSizes {
    std::vector<size_t> bytesPerPicture;
    // Adds up the half-open range [from, to), so sum(0, 30) covers pictures 0 to 29. A range
    // reaching past the end is cut short instead of reading beyond the vector.
    size_t sum(size_t from, size_t to) const {
        size_t total = 0;
        for (size_t i = from; i < to && i < bytesPerPicture.size(); ++i)
            total += bytesPerPicture[i];
        return total;
    }
};

template <typename Change>
PictureSizes encodeWithChanges(Encoder& encoder, uint32_t count, Change change) {
    PictureSizes run;
    for (uint32_t i = 0; i < count; ++i) {
        // The change runs ahead of encode(), so a setting altered at i already applies to picture
        // i.
        change(i);
        const auto bytes = test::pack(test::makePicture(kWidth, kHeight, i), PixelLayout::kI420,
                                      kWidth, kHeight);
        Picture picture;
        picture.planes[0] = {bytes.data(), bytes.size()};
        picture.timestampUs = i;
        EXPECT_EQ(encoder.encode(picture), Status::kOk);
        std::vector<CodedUnit> units;
        test::takeAll(encoder, &units);
        size_t total = 0;
        for (const auto& unit : units) total += unit.bytes.size();
        // Units are credited to the picture after which they came out. Sizes therefore match
        // pictures just while the encoder holds none back, as when no B frames are asked for.
        run.bytesPerPicture.push_back(total);
    }
    return run;
}

TEST(RuntimeChanges, NewBitrateTakesEffectFromTheNextPicture) {
    Settings s = smallSettings(Codec::kH264);
    s.rateControl = RateControl::kConstant;
    s.bitrate = 150000;
    // With no periodic key frames, their large sizes do not fall unevenly into the spans compared
    // below.
    s.keyFramePeriod = 0;
    auto encoder = open(s);
    ASSERT_TRUE(encoder);
    const PictureSizes run = encodeWithChanges(*encoder, 90, [&](uint32_t i) {
        if (i == 30) {
            EXPECT_TRUE(encoder->setBitrate(900000));
        }
    });
    // The last second at the new target spends several times the bits of the first.
    EXPECT_GT(run.sum(60, 90), 3 * run.sum(0, 30));
    // A change that was accepted must not also be listed as ignored.
    EXPECT_TRUE(encoder->ignoredSettings().empty());
}

TEST(RuntimeChanges, FrameQpAppliesUntilWithdrawn) {
    for (Codec codec : {Codec::kMpeg4, Codec::kH263}) {
        Settings s = smallSettings(codec);
        s.rateControl = RateControl::kConstantQp;
        s.constantQp = 3;
        s.keyFramePeriod = 0;
        auto encoder = open(s);
        ASSERT_TRUE(encoder);
        const PictureSizes run = encodeWithChanges(*encoder, 30, [&](uint32_t i) {
            if (i == 10) {
                EXPECT_TRUE(encoder->setFrameQp(31));
            }
            if (i == 20) {
                EXPECT_TRUE(encoder->setFrameQp(-1));
            }
        });
        // Each span has nine pictures. Picture 0 is left out because it is a key frame, and 10 and
        // 20 because they are the first after a change and would blur the comparison.
        const size_t fine = run.sum(1, 10), coarse = run.sum(11, 20), back = run.sum(21, 30);
        EXPECT_GT(fine, 4 * coarse) << name(codec);
        // Withdrawing the override with -1 must bring back the constant QP of 3, so the last span
        // is again far larger than the coarse one.
        EXPECT_GT(back, 4 * coarse) << name(codec);
    }
}

// What a codec cannot do is recorded and the encoder still works.
TEST(IgnoredSettings, AreRecordedNotFatal) {
    struct Case {
        const char* what;
        Codec codec;
        void (*change)(Settings*);
        bool (*runtime)(Encoder&);  // a runtime change expected to be refused, or null
    };
    const Case cases[] = {
            {"B frames beyond the longest run", Codec::kMpeg4,
             [](Settings* s) { s->bFrames = 1000; }, nullptr},
            {"tiles in H.264", Codec::kH264, [](Settings* s) { s->tileColumns = 2; }, nullptr},
            {"tiles in HEVC", Codec::kHevc, [](Settings* s) { s->tileRows = 2; }, nullptr},
            {"B frames in H.263", Codec::kH263, [](Settings* s) { s->bFrames = 2; }, nullptr},
            {"B frames in baseline", Codec::kH264,
             [](Settings* s) {
                 s->bFrames = 2;
                 s->profile = Profile::kBaseline;
             },
             nullptr},
            {"an MPEG-4 profile for H.264", Codec::kH264,
             [](Settings* s) { s->profile = Profile::kSimple; }, nullptr},
            {"intra refresh in MPEG-4", Codec::kMpeg4,
             [](Settings* s) { s->intraRefreshPeriod = 10; }, nullptr},
            {"high tier in HEVC", Codec::kHevc, [](Settings* s) { s->highTier = true; }, nullptr},
            {"live bitrate in HEVC", Codec::kHevc, [](Settings*) {},
             [](Encoder& e) { return e.setBitrate(500000); }},
            {"live bitrate under variable rate", Codec::kH264, [](Settings*) {},
             [](Encoder& e) { return e.setBitrate(500000); }},
            {"frame QP in H.264", Codec::kH264,
             [](Settings* s) { s->rateControl = RateControl::kConstantQp; },
             [](Encoder& e) { return e.setFrameQp(30); }},
            {"frame QP under a bitrate", Codec::kMpeg4, [](Settings*) {},
             [](Encoder& e) { return e.setFrameQp(10); }},
    };
    for (const Case& c : cases) {
        Settings s = smallSettings(c.codec);
        c.change(&s);
        auto encoder = open(s);
        ASSERT_TRUE(encoder) << c.what;
        if (c.runtime) {
            // Nothing may be recorded at creation in these cases, so the entry counted below can
            // come from the runtime call alone.
            EXPECT_TRUE(encoder->ignoredSettings().empty()) << c.what;
            EXPECT_FALSE(c.runtime(*encoder)) << c.what;
            // The repeated refusal must not add a second entry, as the count of one below shows.
            EXPECT_FALSE(c.runtime(*encoder)) << c.what << " again";
        }
        EXPECT_EQ(encoder->ignoredSettings().size(), 1u) << c.what;
        // Three pictures in and three decoded show that the encoder still produces a usable stream
        // after it has passed over the setting.
        EXPECT_EQ(test::decode(c.codec, test::encodePattern(*encoder, 3), false).size(), 3u)
                << c.what;
    }
}

// Asked-for B frames delay units; drain releases the rest, each with its own picture's timestamp.
TEST(BFrames, ComeOutInDecodingOrderWithTheirTimestamps) {
    for (Codec codec : {Codec::kH264, Codec::kHevc, Codec::kMpeg4}) {
        Settings s = smallSettings(codec);
        s.bFrames = 2;
        auto encoder = open(s);
        ASSERT_TRUE(encoder);
        std::vector<CodedUnit> units;
        // Tells whether reordering happened at all. Without it, an encoder that quietly left out
        // the B frames would still deliver 30 good units.
        bool someHeldBack = false;
        for (uint32_t i = 0; i < 30; ++i) {
            const auto bytes = test::pack(test::makePicture(kWidth, kHeight, i), PixelLayout::kI420,
                                          kWidth, kHeight);
            Picture picture;
            picture.planes[0] = {bytes.data(), bytes.size()};
            picture.timestampUs = 1000 * int64_t(i) + 7;
            ASSERT_EQ(encoder->encode(picture), Status::kOk);
            const size_t before = units.size();
            test::takeAll(*encoder, &units);
            someHeldBack |= units.size() == before;
        }
        ASSERT_EQ(encoder->drain(), Status::kOk);
        // The last pictures may still be inside the codec when input ends, so units are taken once
        // more after drain() before they are counted.
        test::takeAll(*encoder, &units);
        EXPECT_TRUE(someHeldBack) << name(codec);
        ASSERT_EQ(units.size(), 30u) << name(codec);
        std::vector<int64_t> timestamps;
        for (const auto& unit : units) timestamps.push_back(unit.unit.timestampUs);
        // A B frame needs the later picture it refers to decoded first: pictures 0, 1, 2, 3 may
        // come out as 0, 3, 1, 2. Timestamps in rising order would mean no reordering or wrongly
        // assigned times.
        EXPECT_FALSE(std::is_sorted(timestamps.begin(), timestamps.end())) << name(codec);
        // Sorting allows a comparison with the full input set, so a lost, repeated or swapped-in
        // timestamp shows up at its index.
        std::sort(timestamps.begin(), timestamps.end());
        for (uint32_t i = 0; i < 30; ++i)
            EXPECT_EQ(timestamps[i], 1000 * int64_t(i) + 7) << name(codec);
        const auto decoded = test::decode(codec, units, false);
        ASSERT_EQ(decoded.size(), 30u) << name(codec);
        // The decoder puts the pictures back into display order, so here the index matches the
        // input again, unlike in the list of units.
        for (uint32_t i = 0; i < 30; ++i) {
            EXPECT_GT(test::psnr(decoded[i], test::makePicture(kWidth, kHeight, i)), 30.0)
                    << name(codec) << " " << i;
        }
        Picture picture;
        // The picture has no data and would by itself be kBadInput. Getting kError shows that the
        // drained state decides before the picture is examined.
        EXPECT_EQ(encoder->encode(picture), Status::kError) << "encode after drain";
    }
}

// The byte `offset` bytes after the start code whose next byte satisfies `isHeader`, with the
// emulation-prevention bytes (0x03 after two zero bytes) of H.264/HEVC taken out.
int headerByte(const std::vector<uint8_t>& bytes, bool (*isHeader)(uint8_t), size_t offset,
               bool unescape = true) {
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || !isHeader(bytes[i + 3]))
            continue;
        std::vector<uint8_t> payload;
        // Collecting starts at the byte that identified the header, so offset 0 is that byte
        // itself, and it stops as soon as the wanted byte is present.
        for (size_t j = i + 3; j < bytes.size() && payload.size() <= offset; ++j) {
            const size_t n = payload.size();
            if (unescape && n >= 2 && payload[n - 1] == 0 && payload[n - 2] == 0 && bytes[j] == 3)
                continue;
            payload.push_back(bytes[j]);
        }
        // The first matching header decides. If it ends before the wanted byte the result is -1,
        // the same as when no header is found.
        return payload.size() > offset ? payload[offset] : -1;
    }
    return -1;
}

// The profile and level the stream headers signal, in the codec's own numbers.
std::pair<int, int> signalledProfileLevel(Codec codec, const std::vector<uint8_t>& config) {
    switch (codec) {
        case Codec::kH264: {
            auto sps = [](uint8_t b) { return (b & 0x1f) == 7; };
            // After the NAL header come the profile, a byte of constraint flags and the level,
            // hence offsets 1 and 3.
            return {headerByte(config, sps, 1), headerByte(config, sps, 3)};
        }
        case Codec::kHevc: {
            // VPS: two header bytes, four of VPS fields, then the profile/tier/level record
            // (tier and profile in its first byte, the level in its twelfth).
            auto vps = [](uint8_t b) { return ((b >> 1) & 0x3f) == 32; };
            // Offset 6 is 2 + 4, and the twelfth byte of the record is 6 + 11 = 17. The mask keeps
            // the tier bit, so a result of 1 means the Main profile in the main tier.
            return {headerByte(config, vps, 6) & 0x3f, headerByte(config, vps, 17)};
        }
        case Codec::kMpeg4: {
            auto vos = [](uint8_t b) { return b == 0xB0; };
            // MPEG-4 has no emulation-prevention bytes, so the bytes are taken as they are. One
            // byte carries both values: 0xF5 splits into profile 0xF and level 5.
            const int indication = headerByte(config, vos, 1, false);
            return {indication >> 4, indication & 0x0f};
        }
        case Codec::kH263: break;
    }
    return {-1, -1};
}

TEST(ProfileAndLevel, AreSignalledAsAsked) {
    struct Case {
        Codec codec;
        Profile profile;
        uint32_t level;
        int profileCode;
        int levelCode;
    };
    const Case cases[] = {
            {Codec::kH264, Profile::kBaseline, 31, 66, 31},
            {Codec::kH264, Profile::kMain, 40, 77, 40},
            {Codec::kH264, Profile::kHigh, 41, 100, 41},
            {Codec::kHevc, Profile::kMain, 31, 1, 93},
            {Codec::kMpeg4, Profile::kSimple, 3, 0x0, 3},
            {Codec::kMpeg4, Profile::kAdvancedSimple, 5, 0xF, 5},
    };
    for (const Case& c : cases) {
        Settings s = smallSettings(c.codec);
        s.profile = c.profile;
        s.level = c.level;
        // Separate headers make codecConfig() available right after opening, so no picture has to
        // be encoded to read them.
        s.prependHeaders = false;
        auto encoder = open(s);
        ASSERT_TRUE(encoder);
        EXPECT_TRUE(encoder->ignoredSettings().empty()) << name(c.codec) << " " << c.level;
        EXPECT_EQ(signalledProfileLevel(c.codec, encoder->codecConfig()),
                  std::make_pair(c.profileCode, c.levelCode))
                << name(c.codec) << " " << c.level;
    }
}

// A rolling refresh replaces the periodic key frames: only the first picture is one.
TEST(IntraRefresh, SweepsInsteadOfKeyFrames) {
    for (Codec codec : {Codec::kH264, Codec::kHevc}) {
        Settings s = smallSettings(codec);
        // Periodic key frames are switched off so that any key frame after the first would have to
        // come from the refresh itself.
        s.keyFramePeriod = 0;
        s.intraRefreshPeriod = 10;
        auto encoder = open(s);
        ASSERT_TRUE(encoder);
        EXPECT_TRUE(encoder->ignoredSettings().empty()) << name(codec);
        const auto units = test::encodePattern(*encoder, 30);
        EXPECT_EQ(keyPictures(units), std::vector<uint32_t>{0}) << name(codec);
        const auto decoded = test::decode(codec, units, false);
        ASSERT_EQ(decoded.size(), 30u) << name(codec);
        // Quality is checked over the whole clip, which spans three refresh periods of ten
        // pictures.
        for (uint32_t i = 0; i < 30; ++i) {
            EXPECT_GT(test::psnr(decoded[i], test::makePicture(kWidth, kHeight, i)), 30.0)
                    << name(codec) << " " << i;
        }
    }
}

// A caller that stops taking units gets kBusy, loses no picture, and goes on once it takes them.
TEST(EncoderOutput, RefusesPicturesWhileTooManyUnitsWait) {
    auto encoder = open(smallSettings(Codec::kMpeg4));
    ASSERT_TRUE(encoder);
    const auto bytes =
            test::pack(test::makePicture(kWidth, kHeight, 0), PixelLayout::kI420, kWidth, kHeight);
    Picture picture;
    picture.planes[0] = {bytes.data(), bytes.size()};
    uint32_t accepted = 0;
    Status status = Status::kOk;
    // The cap is tested first, so an encoder that never refuses ends the loop after 100 pictures
    // with kOk and fails the check below instead of running on.
    while (accepted < 100 && (status = encoder->encode(picture)) == Status::kOk) {
        // The stamp is set for the next attempt, so accepted pictures after the first carry 1, 2
        // and so on, and the refused one holds the value of `accepted`.
        picture.timestampUs = ++accepted;
    }
    EXPECT_EQ(status, Status::kBusy);
    EXPECT_GT(accepted, 1u);
    std::vector<CodedUnit> units;
    test::takeAll(*encoder, &units);
    EXPECT_EQ(units.size(), accepted);
    // With five pictures accepted the last one is stamped 4. Finding 5 here would mean that the
    // refused picture had been queued after all.
    EXPECT_EQ(units.back().unit.timestampUs, int64_t(accepted) - 1);
    // The very picture refused before is given again and accepted, now that taking the units has
    // made room.
    EXPECT_EQ(encoder->encode(picture), Status::kOk);
}

// The drivers give each stream its own encoder on its own thread.
TEST(Threads, SeparateEncodersRunInParallel) {
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, and each thread writes its own
    // element, so no lock is needed.
    std::vector<size_t> decoded(4, 0);
    // HEVC appears twice so that two encoders of the same codec also run side by side.
    const Codec codecs[] = {Codec::kH264, Codec::kHevc, Codec::kMpeg4, Codec::kHevc};
    for (size_t i = 0; i < 4; ++i) {
        // The index is captured by value because the loop variable changes while the threads are
        // running. The vectors captured by reference outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            std::string error;
            auto encoder = Encoder::create(smallSettings(codecs[i]), &error);
            // A failed create leaves the element at zero, which the comparison after the join
            // reports.
            if (encoder)
                decoded[i] =
                        test::decode(codecs[i], test::encodePattern(*encoder, 10), false).size();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(decoded, std::vector<size_t>(4, 10));
}

size_t streamBytes(const Settings& s) {
    auto encoder = open(s);
    // Zero could satisfy a "less than" check, but open() has already recorded the failure by then.
    if (!encoder) return 0;
    size_t bytes = 0;
    for (const auto& unit : test::encodePattern(*encoder, 60)) bytes += unit.bytes.size();
    return bytes;
}

// The bounds hold against the rate control: a low target cannot push the QP above the maximum,
// a high one cannot pull it below the minimum.
TEST(QpBounds, HoldAgainstTheRateControl) {
    struct Case {
        Codec codec;
        int32_t fineQp;    // a maximum that forces fine quantisation
        int32_t coarseQp;  // a minimum that forces coarse quantisation
    };
    const Case cases[] = {{Codec::kH264, 20, 42},
                          {Codec::kHevc, 20, 42},
                          {Codec::kMpeg4, 3, 20},
                          {Codec::kH263, 3, 20}};
    for (const Case& c : cases) {
        Settings low = smallSettings(c.codec);
        low.bitrate = 30000;
        // The copy differs from `low` in a single bound, so the difference in size comes from that
        // bound alone.
        Settings capped = low;
        capped.maxQp = c.fineQp;
        // At 30000 bits per second the codec would quantise coarsely. The maximum forbids that, so
        // the stream has to exceed its target by a wide margin.
        EXPECT_GT(streamBytes(capped), 2 * streamBytes(low)) << name(c.codec);

        Settings high = smallSettings(c.codec);
        high.bitrate = 3000000;
        Settings floored = high;
        floored.minQp = c.coarseQp;
        // The mirror case: the target of 3000000 leaves plenty of bits, but the minimum QP keeps
        // the codec from spending them.
        EXPECT_LT(2 * streamBytes(floored), streamBytes(high)) << name(c.codec);
    }
}

}  // namespace
}  // namespace kyn::enccore
