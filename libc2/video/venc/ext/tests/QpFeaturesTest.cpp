// QP maps chosen per picture and named in its metadata directory, their clean-up, and the
// frame-level QP of both QP features.
#include <gtest/gtest.h>

#include <testsupport/LogCapture.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureFixture.h"
#include "features/FrameLvlQpImpl.h"
#include "features/QpmapImpl.h"

namespace android::test {
namespace {

namespace keys = vcodec::keys;
using c2kynfeature::FrameLvlQpImpl;
using c2kynfeature::QpmapImpl;

constexpr uint32_t kAvc1080pMap = 8192;  // 120 x 68 blocks of 16, rounded up to 64

class QpFeaturesTest : public FeatureFixture {
protected:
    void SetUp() override {
        FeatureFixture::SetUp();
        makeInterface();
        setSize(1920, 1080);
    }

    // The client's map of |bytes| bytes (first byte |tag|) for the input queued at |timestamp|.
    void fileMap(uint64_t timestamp, size_t bytes, uint8_t tag, uint32_t mode = 0,
                 int32_t frameLevelQp = -1, uint32_t featureOn = 1) {
        ext().setLatestTs(timestamp);
        auto map = C2StreamKynExtQpmapTuning::AllocUnique(bytes, 0u, featureOn, mode, frameLevelQp);
        memset(map->m.data, 0, bytes);
        map->m.data[0] = tag;
        size_t failures = 0;
        ASSERT_EQ(C2_OK, Configure(*mIntf, *map, &failures));
        ASSERT_EQ(0u, failures);
    }
    // Runs |qpmap| over a picture at |timestamp|; the tag of the map named for it, or -1.
    int pictureMap(QpmapImpl& qpmap, uint64_t timestamp,
                   std::shared_ptr<vcodec::Buffer>* kept = nullptr) {
        auto work = Work(timestamp);
        qpmap.preprocess(work, nullptr);
        auto buffer = codecBuffer();
        qpmap.process(work, nullptr, buffer);
        if (kept) *kept = buffer;
        const uint8_t* entry = Metadata(buffer);
        if (entry[0] == 0) {
            EXPECT_TRUE(buffer->heldMemories.empty());
            return -1;
        }
        EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, kAvc1080pMap}),
                  (std::vector<uint32_t>{entry[0], entry[1], Le32(entry + 4), Le32(entry + 8)}));
        EXPECT_EQ(1u, buffer->heldMemories.size());
        if (buffer->heldMemories.empty()) return -1;
        const auto& map = buffer->heldMemories[0];
        EXPECT_EQ(uint32_t(map->getMemoryFd()), Le32(entry + 12));
        return static_cast<const uint8_t*>(map->get())[0];
    }
    void finish(QpmapImpl& qpmap, uint64_t timestamp, bool eos = false) {
        auto work = Work(timestamp);
        if (eos) work->worklets.front()->output.flags = C2FrameData::FLAG_END_OF_STREAM;
        qpmap.postprocess(work, nullptr);
    }
    static std::vector<uint64_t> Held(QpmapImpl& qpmap) {
        std::vector<uint64_t> out;
        for (auto& entry : qpmap.maps()) out.push_back(entry.first);
        return out;
    }
};

TEST(QpmapSizeTest, ExpectedMapSizeFollowsTheBlockSize) {
    EXPECT_EQ(2048u, QpmapImpl::ExpectedMapSize(1920, 1080, 32));  // 60 x 34 = 2040 blocks
    EXPECT_EQ(8192u, QpmapImpl::ExpectedMapSize(1920, 1080, 16));  // 120 x 68 = 8160 blocks
    EXPECT_EQ(64u, QpmapImpl::ExpectedMapSize(16, 16, 16));
}

TEST_F(QpFeaturesTest, StartSetsTheControlModeAndAsksForADirectory) {
    struct Case {
        const char* feature;
        uint32_t mode;
        unsigned ctrlMode;
    } cases[] = {{"qpmap", 1, 3}, {"qpmap", 0, 2}, {"qpmap", 2, 2}, {"frame-level", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.feature) + " mode " + std::to_string(c.mode));
        if (std::string(c.feature) == "qpmap") {
            fileMap(0, 64, 0, c.mode);
            start<QpmapImpl>();
            EXPECT_TRUE(ext().mMetaBufferFlag);
            EXPECT_EQ(0u, ext().mMetaBufferTotalSize) << "maps go by descriptor";
            EXPECT_EQ((std::vector<std::string>{"preprocess", "process", "postprocess"}),
                      workflow());
        } else {
            start<FrameLvlQpImpl>();
        }
        EXPECT_EQ(c.ctrlMode, value<unsigned>(keys::kVencQpCtrlMode));
    }
}

TEST_F(QpFeaturesTest, EachPictureGetsTheNewestMapNotNewerThanItself) {
    kyn::test::LogCapture log;
    auto qpmap = start<QpmapImpl>();
    fileMap(100000, 8160, 1);
    fileMap(200000, 8160, 2);
    EXPECT_EQ(-1, pictureMap(*qpmap, 50000));
    EXPECT_EQ(1, pictureMap(*qpmap, 150000));
    EXPECT_EQ(2, pictureMap(*qpmap, 200000));
    EXPECT_EQ(2, pictureMap(*qpmap, 250000));

    // A newer map for the same picture replaces the one taken before.
    fileMap(200000, 8160, 3);
    EXPECT_EQ(3, pictureMap(*qpmap, 200000));

    // A map of the wrong size (1000 bytes, held in 1024) is skipped for every picture it covers.
    fileMap(300000, 1000, 4);
    EXPECT_EQ(-1, pictureMap(*qpmap, 300000));
    EXPECT_EQ(-1, pictureMap(*qpmap, 310000));
}

TEST_F(QpFeaturesTest, CleanUpKeepsTheMapLaterPicturesStillNeed) {
    auto qpmap = start<QpmapImpl>();
    fileMap(0, 8160, 0);
    fileMap(100000, 8160, 1);
    fileMap(150000, 8160, 2);
    pictureMap(*qpmap, 0);  // moves the maps into the feature
    finish(*qpmap, 200000);
    EXPECT_EQ((std::vector<uint64_t>{150000}), Held(*qpmap));

    // Maps newer than the finished picture are no reason to drop the one it used.
    fileMap(300000, 8160, 3);
    std::shared_ptr<vcodec::Buffer> inFlight;
    EXPECT_EQ(2, pictureMap(*qpmap, 160000, &inFlight));
    fileMap(170000, 8160, 4);
    fileMap(180000, 8160, 5);
    pictureMap(*qpmap, 170000);
    finish(*qpmap, 200000);
    EXPECT_EQ((std::vector<uint64_t>{150000, 180000, 300000}), Held(*qpmap))
            << "150000 is still held by a codec buffer in flight";
    inFlight.reset();
    finish(*qpmap, 200000);
    EXPECT_EQ((std::vector<uint64_t>{180000, 300000}), Held(*qpmap));
    EXPECT_EQ(5, pictureMap(*qpmap, 250000));

    // End of stream forgets every map, the newest too.
    finish(*qpmap, 250000, true);
    EXPECT_TRUE(Held(*qpmap).empty());
}

// A map sent again with the same bytes is filed again unless it still serves the pictures.
TEST_F(QpFeaturesTest, TheSameMapSentAgainServesWhenTheLastOneNoLongerDoes) {
    auto qpmap = start<QpmapImpl>();
    fileMap(0, 8160, 1);
    EXPECT_EQ(1, pictureMap(*qpmap, 0));
    fileMap(33333, 8160, 1);  // still in use: nothing new is filed
    EXPECT_EQ(1, pictureMap(*qpmap, 33333));
    EXPECT_EQ((std::vector<uint64_t>{0}), Held(*qpmap));

    // The end of stream forgot it; the next stream asks for it again.
    finish(*qpmap, 33333, true);
    fileMap(100000, 8160, 1);
    EXPECT_EQ(1, pictureMap(*qpmap, 100000));

    // A map sent while the feature was off was never filed: sent again with it on, it is.
    fileMap(200000, 8160, 2, 0, -1, 0);
    EXPECT_EQ(1, pictureMap(*qpmap, 200000));
    fileMap(233333, 8160, 2);
    EXPECT_EQ(2, pictureMap(*qpmap, 233333));
}

TEST_F(QpFeaturesTest, FrameLevelQpReachesTheConfigurationWhenItChanges) {
    // Through the QP-map parameter.
    auto qpmap = start<QpmapImpl>();
    config().setValue<int>(keys::kVencFrameLevelQp, -1);
    fileMap(0, 8160, 0, 0, 30);
    pictureMap(*qpmap, 0);
    EXPECT_EQ(30, value<int>(keys::kVencFrameLevelQp));
    fileMap(0, 8160, 1, 0, -1);
    pictureMap(*qpmap, 33333);
    EXPECT_EQ(30, value<int>(keys::kVencFrameLevelQp)) << "-1 leaves it alone";

    // Through the frame-level parameter alone.
    auto frameLevel = start<FrameLvlQpImpl>();
    for (int32_t qp : {25, -1}) {
        set(C2StreamKynExtFrameLevelQpTuning(0u, C2KynExtFrameLevelQpStruct{1, qp}));
        frameLevel->process(Work(0), nullptr, codecBuffer());
        EXPECT_EQ(25, value<int>(keys::kVencFrameLevelQp));
    }
}

}  // namespace
}  // namespace android::test
