// The rate-control mode the engine sends reaches the driver library and shapes the stream: the
// bitrate modes follow their target, the constant-QP mode codes at the library's QP whatever the
// target, and constant bitrate takes a new bitrate while running. Checked by decoding, not timing.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include <vcodec/proprietary/VCodecProprietaryEnc.h>

#include "DriverLibraryFixture.h"
#include "StreamDecoder.h"

namespace vcodec::proprietary {
namespace {

using test::Client;
using test::DriverLibraryFixture;
using test::MemfdBuffer;

constexpr uint32_t kWidth = 176, kHeight = 144;
constexpr uint32_t kVariable = 0, kConstant = 1, kConstantQp = 2;  // "algo.bitrate-mode"
// The test never sends a QP, so a constant-QP stream has to show this one.
constexpr int kLibraryQp = 26;

// Stays empty when the engine could not be created or initialised, so callers check the counts
// before they use the contents. The header unit is not part of sizes.
struct Clip {
    std::vector<size_t> sizes;  // bytes of each picture's unit, in order
    std::vector<test::DecodedPicture> pictures;
};

// Encodes |frames| pictures through the engine on the stand-in library the caller laid out;
// |between| runs after each picture's output came.
Clip encodeClip(const char* name, uint32_t videoFormat, uint32_t mode, uint32_t bitrate, int frames,
                const std::function<void(int, Config&)>& between = {}) {
    Client client;
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    auto engine = proprietary_getVCodec(name);
    Clip clip;
    if (!engine || engine->Initialize(nullptr, config, capabilities) != 0) return clip;
    engine->SetCallback(client.callback());
    const std::pair<const char*, uint32_t> values[] = {
            {"raw.pixel-format", 3},          {"raw.size.width", kWidth},
            {"raw.size.height", kHeight},     {"raw.crop.width", kWidth},
            {"raw.crop.height", kHeight},     {"coded.frame-rate", 30},
            {"coded.bitrate", bitrate},       {"algo.bitrate-mode", mode},
            {"coding.sync-frame-interval", 0}};
    for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    engine->Start();
    // Owns the input memory until the function returns, which is after Destroy, so no buffer goes
    // away while the engine may still read it.
    std::vector<std::unique_ptr<MemfdBuffer>> inputs;
    for (int i = 0; i < frames; ++i) {
        inputs.push_back(std::make_unique<MemfdBuffer>(size_t(kWidth) * kHeight * 3 / 2));
        inputs.back()->write(test::makePicture(kWidth, kHeight, i));
        inputs.back()->buffer->timestamp = 33333u * i;
        engine->EnqueInputBuffer(inputs.back()->buffer);
        // The header is output 0 and each picture adds one, so picture 0 is done at 2 outputs.
        // Waiting here keeps one picture in flight and gives |between| a known point: what it sets
        // after picture i can first affect picture i + 1.
        EXPECT_TRUE(client.waitFor([&] { return client.outputs.size() == size_t(i + 2); })) << i;
        if (between) between(i, *config);
    }
    engine->Drain();
    EXPECT_TRUE(client.waitForEos());
    std::lock_guard<std::mutex> guard(client.mLock);
    std::vector<std::vector<uint8_t>> units;
    // Output 0 is the header, which goes to the decoder separately. An output without bytes is
    // skipped, as it would upset the picture count that callers check.
    for (size_t i = 1; i < client.outputs.size(); ++i) {
        auto bytes = client.bytesOfLocked(client.outputs[i]);
        if (bytes.empty()) continue;
        clip.sizes.push_back(bytes.size());
        units.push_back(std::move(bytes));
    }
    clip.pictures = test::decodeStream(videoFormat, client.bytesOfLocked(client.outputs[0]), units);
    engine->Destroy();
    return clip;
}

// Sums the half-open range, so 0 and 30 cover pictures 0 to 29. The caller must keep |to| within
// the vector. The size_t start value makes the sum run in size_t, not int.
size_t total(const std::vector<size_t>& sizes, size_t from, size_t to) {
    return std::accumulate(sizes.begin() + from, sizes.begin() + to, size_t(0));
}

TEST(RateControlTest, TheModeDecidesWhetherTheTargetOrTheQuantiserRules) {
    struct Case {
        const char* what;
        const char* name;
        uint32_t videoFormat;
        uint32_t mode;
    } cases[] = {
            {"variable", "c2.kyn.avc.encoder.proprietary", VE_ENG_VIDEO_FORMAT_H264, kVariable},
            {"constant", "c2.kyn.avc.encoder.proprietary", VE_ENG_VIDEO_FORMAT_H264, kConstant},
            {"constant QP", "c2.kyn.avc.encoder.proprietary", VE_ENG_VIDEO_FORMAT_H264,
             kConstantQp},
            {"constant QP, MPEG-4", "c2.kyn.mpeg4.encoder.proprietary", VE_ENG_VIDEO_FORMAT_MPEG4,
             kConstantQp},
    };
    constexpr int kFrames = 30;
    for (const auto& c : cases) {
        DriverLibraryFixture fixture;
        const Clip low = encodeClip(c.name, c.videoFormat, c.mode, 100000, kFrames);
        const Clip high = encodeClip(c.name, c.videoFormat, c.mode, 800000, kFrames);
        ASSERT_EQ(low.pictures.size(), size_t(kFrames)) << c.what;
        ASSERT_EQ(high.pictures.size(), size_t(kFrames)) << c.what;
        const size_t lowBytes = total(low.sizes, 0, low.sizes.size());
        const size_t highBytes = total(high.sizes, 0, high.sizes.size());
        // The 30 pictures last one second, so the targets allow 12500 and 100000 bytes, a factor
        // of 8. Asking for more than 3 leaves room for rate control that misses its target.
        if (c.mode != kConstantQp) {
            EXPECT_GT(highBytes, 3 * lowBytes) << c.what;
            continue;
        }
        // No bitrate target: both clips are the same stream, every predicted picture at the QP.
        EXPECT_EQ(highBytes, lowBytes) << c.what;
        for (const auto& picture : high.pictures) {
            // In H.264 only P pictures are held to the QP; in MPEG-4 every picture is.
            if (picture.type != 'P' && c.videoFormat == VE_ENG_VIDEO_FORMAT_H264) continue;
            EXPECT_EQ(picture.qp, kLibraryQp) << c.what << " " << picture.type;
        }
    }
}

TEST(RateControlTest, AConstantBitrateSessionTakesANewBitrateWhileRunning) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool honoured;
    } cases[] = {{"constant", kConstant, true}, {"variable", kVariable, false}};
    // The callback acts at index 29, so pictures 0 to 29 are coded at 150000 and the new target
    // can apply from picture 30.
    constexpr int kFrames = 90, kChangeAfter = 30;
    for (const auto& c : cases) {
        // The second case expects 0 changes after the first reached 1, so the library's counters
        // must start over with each fixture.
        DriverLibraryFixture fixture;
        const Clip clip = encodeClip("c2.kyn.avc.encoder.proprietary", VE_ENG_VIDEO_FORMAT_H264,
                                     c.mode, 150000, kFrames, [&](int index, Config& config) {
                                         if (index == kChangeAfter - 1)
                                             config.setValue<uint32_t>("coded.bitrate", 900000);
                                     });
        // Ends the test on a short clip, because summing pictures 60 to 89 below would run past
        // the end of sizes.
        ASSERT_EQ(clip.sizes.size(), size_t(kFrames)) << c.what;
        EXPECT_EQ(fixture.library().get("last.bitrate"), 900000) << c.what;  // sent either way
        // The starting bitrate is not counted: the one update gives exactly one change or one
        // ignored request.
        EXPECT_EQ(fixture.library().get("bitrate.changes"), c.honoured ? 1 : 0) << c.what;
        EXPECT_EQ(fixture.library().get("bitrate.ignored"), c.honoured ? 0 : 1) << c.what;
        // Pictures 30 to 59 are in neither sum, which gives the rate control a second to adapt.
        // The target grows 6 times and the check asks for more than 3.
        if (c.honoured) {
            // The last second at the new target spends several times the bits of the first.
            EXPECT_GT(total(clip.sizes, 60, 90), 3 * total(clip.sizes, 0, kChangeAfter)) << c.what;
        }
    }
}

}  // namespace
}  // namespace vcodec::proprietary
