// The features that turn one input into a batch of pictures: slow-motion and high-frame-rate
// recording (pictures and capture times from the buffer-metadata record) and Wi-Fi display's
// low-latency double enqueue.
#include <gtest/gtest.h>

#include <grmeta/grmeta.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureFixture.h"
#include "features/HfvrImpl.h"
#include "features/SmvrImpl.h"
#include "features/WfdImpl.h"

namespace android::test {
namespace {

namespace keys = vcodec::keys;
using c2kynfeature::HfvrImpl;
using c2kynfeature::SmvrImpl;
using c2kynfeature::WfdImpl;

constexpr uint32_t k1080pStride = 1920 * 1088 * 3 / 2;  // 3133440

class BatchFeaturesTest : public FeatureFixture {
protected:
    void SetUp() override {
        FeatureFixture::SetUp();
        makeInterface();
        set(C2StreamFrameRateInfo::output(0u, 120.0f));
        config().setValue<int>({keys::kRawSize, "width"}, 1920);
        config().setValue<int>({keys::kRawSize, "height"}, 1080);
    }

    // A work at |timestamp| whose buffer holds pictures captured at |times| (nanoseconds); the
    // record claims |count| pictures (the number of times unless given).
    static std::unique_ptr<C2Work> Batch(uint64_t timestamp, std::vector<uint64_t> times,
                                         int64_t count = -1) {
        std::unique_ptr<C2Work> work = Work(timestamp);
        uint8_t record[GRMETA_SMVR_INFO_SIZE] = {};
        const uint32_t n = count < 0 ? times.size() : uint32_t(count);
        memcpy(record, &n, 4);
        if (!times.empty())
            memcpy(record + 8, times.data(), std::min<size_t>(times.size(), 33) * 8);
        kyn::grmeta::SetRecord(InputHandle(work), GRMETA_GET_SMVR_INFO, record, sizeof(record));
        return work;
    }
    static std::vector<uint64_t> Timestamps(const std::vector<C2KynBatchConfigStruct>& pieces) {
        std::vector<uint64_t> out;
        for (auto& piece : pieces) out.push_back(piece.timestamp);
        return out;
    }
};

TEST_F(BatchFeaturesTest, SlowMotionStretchesCaptureIntervalsAndContinuesTheTimeline) {
    set(C2ComponentTimeStretchTuning(8.0f));
    auto smvr = start<SmvrImpl>();
    EXPECT_EQ(1, value<int>(keys::kSmvrMode));
    EXPECT_EQ(960u, value<unsigned>(keys::kAlgoRate));
    EXPECT_EQ(0u, config().outputMetaData.load());

    // The first buffer after start keeps its timestamp and starts the timeline.
    auto first = Batch(1000000, {5000000000});
    smvr->preprocess(first, nullptr);
    EXPECT_EQ(1000000u, first->input.ordinal.timestamp.peeku());
    bool attached = true;
    InputPieces(first, &attached);
    EXPECT_FALSE(attached);

    // The first interval (2083 us) is stretched to 16664 and shortened to the frame interval
    // of 8333; the others are stretched.
    auto batch = Batch(2000000, {5002083334, 5004166668, 5006250002, 5008333336});
    smvr->preprocess(batch, nullptr);
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{1008333, 0, 0},
                                                  {1024997, k1080pStride, 0},
                                                  {1041661, 2 * k1080pStride, 0},
                                                  {1058325, 3 * k1080pStride, 0}}),
              Flat(InputPieces(batch)));
    EXPECT_EQ(1058325u, batch->input.ordinal.timestamp.peeku());
    EXPECT_EQ(1058325u, batch->input.ordinal.customOrdinal.peeku());
    EXPECT_EQ(C2_OK, batch->result);

    // A single picture continues the timeline at its capture interval, unstretched.
    auto single = Batch(3000000, {5010416670});
    smvr->preprocess(single, nullptr);
    EXPECT_EQ(1058325u + 2083u, single->input.ordinal.timestamp.peeku());
    EXPECT_EQ(1060408u, single->input.ordinal.customOrdinal.peeku());
}

TEST_F(BatchFeaturesTest, SlowMotionLeavesMarkedIntervalsUnstretchedAndSumsInIntegers) {
    set(C2ComponentTimeStretchTuning(8.0f));
    auto smvr = start<SmvrImpl>();
    // Right after start, an hour into the recording: the first picture keeps the work's
    // timestamp, the second (bit 0 set) is not stretched, the third is.
    const uint64_t hour = 3600000000ull;
    auto batch = Batch(hour + 1, {7000000000, 7001000001, 7002000002});
    smvr->preprocess(batch, nullptr);
    EXPECT_EQ((std::vector<uint64_t>{hour + 1, hour + 1 + 1000, hour + 1 + 1000 + 8000}),
              Timestamps(InputPieces(batch)));

    // A buffer without pictures passes unchanged.
    auto empty = Batch(hour + 50000, {});
    smvr->preprocess(empty, nullptr);
    EXPECT_EQ(hour + 50000, empty->input.ordinal.timestamp.peeku());
    bool attached = true;
    InputPieces(empty, &attached);
    EXPECT_FALSE(attached);
}

TEST_F(BatchFeaturesTest, HighFrameRateKeepsCaptureIntervals) {
    auto hfvr = start<HfvrImpl>();
    // A single picture changes nothing, not even the timeline.
    auto single = Batch(500000, {4000000000});
    hfvr->preprocess(single, nullptr);
    EXPECT_EQ(500000u, single->input.ordinal.timestamp.peeku());

    auto batch = Batch(1000000, {5000000000, 5008333333, 5016666666});
    hfvr->preprocess(batch, nullptr);
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{
                      {1000000, 0, 0}, {1008333, k1080pStride, 0}, {1016666, 2 * k1080pStride, 0}}),
              Flat(InputPieces(batch)));
    EXPECT_EQ(1016666u, batch->input.ordinal.timestamp.peeku());

    // After a pause the next batch starts one frame interval (8333 us) on.
    auto later = Batch(9000000, {9000000000, 9008333333});
    hfvr->preprocess(later, nullptr);
    EXPECT_EQ((std::vector<uint64_t>{1024999, 1033332}), Timestamps(InputPieces(later)));
}

TEST_F(BatchFeaturesTest, ARecordClaimingMorePicturesThanItHoldsFailsOnlyItsWork) {
    set(C2ComponentTimeStretchTuning(2.0f));
    for (const char* name : {"smvr", "hfvr"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<C2KynVenc::FeatureBase> feature;
        if (std::string(name) == "smvr") {
            feature = start<SmvrImpl>();
        } else {
            feature = start<HfvrImpl>();
        }
        std::vector<uint64_t> times;
        for (uint64_t i = 0; i < 33; ++i) times.push_back(1000000000 + i * 4000000);
        auto bad = Batch(100000, times, 34);
        feature->preprocess(bad, nullptr);
        EXPECT_EQ(C2_CORRUPTED, bad->result);
        EXPECT_EQ(100000u, bad->input.ordinal.timestamp.peeku());
        bool attached = true;
        InputPieces(bad, &attached);
        EXPECT_FALSE(attached);

        // A full record of 33 pictures is fine, and so is the next work.
        auto full = Batch(200000, times);
        feature->preprocess(full, nullptr);
        EXPECT_EQ(C2_OK, full->result);
        EXPECT_EQ(33u, InputPieces(full).size());
        EXPECT_EQ(32u * k1080pStride, InputPieces(full).back().offset);
    }
}

TEST_F(BatchFeaturesTest, WifiDisplayLowLatencyEnqueuesEachPictureTwice) {
    for (uint32_t lowLatency : {0u, 1u}) {
        SCOPED_TRACE(lowLatency);
        C2StreamKynExtWfdTuning wfd(0u);
        wfd.featureOn = 1;
        wfd.lowLatencyEnabled = lowLatency;
        set(wfd);
        auto feature = start<WfdImpl>();
        auto work = Work(33333);
        feature->preprocess(work, nullptr);
        bool attached = false;
        auto pieces = InputPieces(work, &attached);
        EXPECT_EQ(lowLatency == 1, attached);
        if (lowLatency) {
            EXPECT_EQ((std::vector<std::vector<uint64_t>>{{33333, 0, 0}, {41333, 0, 0}}),
                      Flat(pieces));
        }
    }
}

}  // namespace
}  // namespace android::test
