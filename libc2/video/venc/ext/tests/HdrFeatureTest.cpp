// HDR recording: the static description into the configuration, the dynamic HDR10+ record into
// the codec buffer's metadata memory as the driver reads it, and malformed dynamic records.
#include <gtest/gtest.h>

#include <grmeta/grmeta.h>
#include <testsupport/LogCapture.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureFixture.h"
#include "features/HdrImpl.h"

namespace android::test {
namespace {

namespace keys = vcodec::keys;
using c2kynfeature::HdrImpl;

// A static record: primaries, transfer, matrix, then gx bx rx gy by ry wx wy, luminances, levels.
std::vector<uint32_t> StaticRecord(uint32_t transfer) {
    return {9,     transfer, 9,     8500, 6550, 35400, 39850, 2300,
            14600, 15635,    16450, 1000, 50,   1200,  400};
}

// An HDR10+ record with |n| distribution entries, tone mapping |tone| and |m| anchors.
std::vector<uint32_t> DynamicRecord(uint32_t n, uint32_t tone, uint32_t m) {
    std::vector<uint32_t> w(56, 0);
    w[0] = 0xB5, w[1] = 0x3C, w[2] = 0x01, w[3] = 0x04;
    w[4] = 1, w[6] = 400, w[7] = 0;
    w[8] = 1000, w[9] = 2000, w[10] = 3000, w[11] = 700;
    w[12] = n;
    for (uint32_t i = 0; i < 10; ++i) w[13 + i] = 100 + i, w[23 + i] = 200 + i;
    w[34] = 11, w[35] = tone, w[36] = 12, w[37] = 13, w[38] = m;
    for (uint32_t j = 0; j < 15; ++j) w[39 + j] = 300 + j;
    w[54] = 21, w[55] = 22;
    return w;
}

class HdrFeatureTest : public FeatureFixture {
protected:
    void SetUp() override {
        FeatureFixture::SetUp();
        makeInterface("c2.kyn.hevc.encoder", kHevc);
        hdr = start<HdrImpl>();
    }

    std::unique_ptr<C2Work> work(uint64_t ts, const std::vector<uint32_t>& hdrInfo,
                                 const std::vector<uint32_t>& hdr10p = {}) {
        auto w = Work(ts);
        if (!hdrInfo.empty()) {
            kyn::grmeta::SetRecord(InputHandle(w), GRMETA_GET_HDR_INFO, hdrInfo.data(),
                                   hdrInfo.size() * 4);
        }
        if (!hdr10p.empty()) {
            kyn::grmeta::SetRecord(InputHandle(w), GRMETA_GET_HDR10P_INFO, hdr10p.data(),
                                   hdr10p.size() * 4);
        }
        return w;
    }
    // The 51 words of the driver record of a processed buffer, after checking its entry.
    std::vector<uint32_t> driverRecord(const std::shared_ptr<vcodec::Buffer>& buffer) {
        const uint8_t* m = Metadata(buffer);
        EXPECT_EQ((std::vector<uint32_t>{1, 0, 0, 204, 128}),
                  (std::vector<uint32_t>{m[0], m[1], Le32(m + 4), Le32(m + 8), Le32(m + 12)}));
        EXPECT_EQ(332u, buffer->metadataSize);
        std::vector<uint32_t> words(51);
        memcpy(words.data(), m + 128, 204);
        return words;
    }
    static std::vector<uint32_t> DefaultRecord() {
        std::vector<uint32_t> words(51, 0);
        for (int i : {0, 1, 2, 3}) words[i] = 64;
        for (int i = 0; i < 9; ++i) words[15 + i] = 64;
        return words;
    }

    std::shared_ptr<HdrImpl> hdr;
};

TEST_F(HdrFeatureTest, StartAsksForMetadataMemory) {
    EXPECT_EQ(1, value<int>(keys::kHdrMode));
    EXPECT_TRUE(ext().mMetaBufferFlag);
    EXPECT_EQ(204u, ext().mMetaBufferTotalSize);
}

TEST_F(HdrFeatureTest, Hdr10PlusRecordReachesTheConfigurationAndTheDriverRecord) {
    auto first = work(1000, StaticRecord(16), DynamicRecord(3, 1, 2));
    auto buffer = codecBuffer();
    hdr->process(first, nullptr, buffer);

    EXPECT_EQ((std::vector<unsigned>{9, 16, 9}),
              (std::vector<unsigned>{value<unsigned>({keys::kCodedVuiColor, "primaries"}),
                                     value<unsigned>({keys::kCodedVuiColor, "transfer"}),
                                     value<unsigned>({keys::kCodedVuiColor, "matrix"})}));
    std::vector<unsigned> staticInfo;
    for (const char* field : {"gx", "bx", "rx", "gy", "by", "ry", "wx", "wy", "maxLuminance",
                              "minLuminance", "maxCll", "maxFall"}) {
        staticInfo.push_back(value<unsigned>({keys::kRawHdrStaticInfo, field}));
    }
    EXPECT_EQ((std::vector<unsigned>{8500, 6550, 35400, 39850, 2300, 14600, 15635, 16450, 10000000,
                                     50, 1200, 400}),
              staticInfo);

    std::vector<uint32_t> expected(51, 0);
    expected[0] = 1000, expected[1] = 2000, expected[2] = 3000, expected[3] = 700;
    expected[4] = 3;
    for (int i = 0; i < 3; ++i) expected[5 + i] = 100 + i, expected[15 + i] = 200 + i;
    expected[25] = 1;  // application version
    expected[26] = 11, expected[27] = 1, expected[28] = 12, expected[29] = 13, expected[30] = 2;
    expected[31] = 300, expected[32] = 301;  // anchors
    expected[46] = 21, expected[47] = 22;
    expected[48] = 4, expected[49] = 400, expected[50] = 0;
    EXPECT_EQ(expected, driverRecord(buffer));

    // The client hears once that access units are no longer single NAL units.
    ASSERT_EQ(1u, first->worklets.front()->output.configUpdate.size());
    auto* info = static_cast<C2PortKynEncodedFrameInfoSetting*>(
            first->worklets.front()->output.configUpdate[0].get());
    EXPECT_EQ(C2PortKynEncodedFrameInfoSetting::PARAM_TYPE, info->type());
    EXPECT_EQ(0u, info->isSingleNal);
    auto second = work(2000, StaticRecord(16), DynamicRecord(3, 0, 2));
    auto next = codecBuffer();
    hdr->process(second, nullptr, next);
    EXPECT_TRUE(second->worklets.front()->output.configUpdate.empty());

    // Without tone mapping the curve stays zero, whatever the library holds.
    std::vector<uint32_t> words = driverRecord(next);
    EXPECT_EQ(std::vector<uint32_t>(22, 0),
              std::vector<uint32_t>(words.begin() + 26, words.begin() + 48));
}

TEST_F(HdrFeatureTest, OtherStreamsGetTheDefaultRecord) {
    struct Case {
        const char* name;
        uint32_t transfer;
        std::vector<uint32_t> dynamic;
        bool queries108;
    } cases[] = {
            {"SDR transfer never asks for HDR10+", 1, DynamicRecord(3, 1, 2), false},
            {"HLG without the HDR10+ identification", 18, std::vector<uint32_t>(56, 7), true},
            {"PQ whose dynamic query fails", 16, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyn::grmeta::ClearQueries();
        auto w = work(1000, StaticRecord(c.transfer), c.dynamic);
        hdr->preprocess(w, nullptr);
        auto buffer = codecBuffer();
        hdr->process(w, nullptr, buffer);
        EXPECT_EQ(DefaultRecord(), driverRecord(buffer));
        bool asked = false;
        for (auto& q : kyn::grmeta::Queries()) asked |= q.attribute == GRMETA_GET_HDR10P_INFO;
        EXPECT_EQ(c.queries108, asked);
        EXPECT_EQ(C2_OK, w->result);
    }
}

// Such a work fails before it reaches the process stage, which then does not encode it.
TEST_F(HdrFeatureTest, CountsBeyondTheRecordFailTheWorkAndReadNothingPastIt) {
    struct Case {
        const char* name;
        uint32_t n, tone, m;
    } cases[] = {{"11 distribution entries", 11, 0, 0},
                 {"16 anchors", 3, 1, 16},
                 {"a huge count", 0xFFFFFFFF, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = work(1000, StaticRecord(16), DynamicRecord(c.n, c.tone, c.m));
        hdr->preprocess(w, nullptr);
        EXPECT_EQ(C2_CORRUPTED, w->result);
        // A record that turned bad after pre-processing: the default record, nothing read past.
        auto later = work(1000, StaticRecord(16), DynamicRecord(c.n, c.tone, c.m));
        auto buffer = codecBuffer();
        hdr->process(later, nullptr, buffer);
        EXPECT_EQ(C2_OK, later->result);
        EXPECT_EQ(DefaultRecord(), driverRecord(buffer));
    }
    // Sixteen anchors do not matter while tone mapping is off; the next work goes on.
    auto next = work(2000, StaticRecord(16), DynamicRecord(10, 0, 16));
    hdr->preprocess(next, nullptr);
    EXPECT_EQ(C2_OK, next->result);
    auto buffer = codecBuffer();
    hdr->process(next, nullptr, buffer);
    EXPECT_EQ(C2_OK, next->result);
    EXPECT_EQ(10u, driverRecord(buffer)[4]);
}

TEST_F(HdrFeatureTest, MissingInputsOrRoomChangeNothing) {
    kyn::test::LogCapture log;
    // No input buffer: not even the single-NAL report.
    auto empty = Work(1000, false);
    hdr->process(empty, nullptr, codecBuffer());
    EXPECT_TRUE(empty->worklets.front()->output.configUpdate.empty());

    // A failed static query keeps the colour values written before.
    config().setValue<unsigned>({keys::kCodedVuiColor, "primaries"}, 5u);
    auto unknown = Work(2000);
    kyn::grmeta::FailQuery(InputHandle(unknown), GRMETA_GET_HDR_INFO);
    auto buffer = codecBuffer();
    hdr->process(unknown, nullptr, buffer);
    EXPECT_EQ(5u, value<unsigned>({keys::kCodedVuiColor, "primaries"}));
    EXPECT_EQ(DefaultRecord(), driverRecord(buffer));

    // A codec buffer without metadata memory gets no record, and one without room neither.
    hdr->process(work(3000, StaticRecord(16), DynamicRecord(1, 0, 0)), nullptr,
                 std::make_shared<vcodec::Buffer>());
    auto full = codecBuffer();
    full->metadataSize = 200;
    hdr->process(work(4000, StaticRecord(16), DynamicRecord(1, 0, 0)), nullptr, full);
    EXPECT_EQ(200u, full->metadataSize);
    EXPECT_EQ(0, Metadata(full)[0]);
}

}  // namespace
}  // namespace android::test
