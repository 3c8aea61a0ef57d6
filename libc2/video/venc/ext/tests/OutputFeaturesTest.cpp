// The features that describe a coded output as pieces: Wi-Fi display's frame and dummy NAL unit,
// and HEIF's tiles from the table the driver leaves at the end of the output.
#include <gtest/gtest.h>

#include <testsupport/LogCapture.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureFixture.h"
#include "features/HeifImpl.h"
#include "features/WfdImpl.h"

namespace android::test {
namespace {

namespace keys = vcodec::keys;
using c2kynfeature::HeifImpl;
using c2kynfeature::WfdImpl;

// These tests run postprocess() on hand-made works and compare the description attached to the
// output, flattened to {timestamp, offset, size} triples. A case sets the parameters, starts the
// feature so that it picks them up, adds output bytes and only then post-processes. OutputPieces()
// also tells through its flag whether a description is attached at all, which keeps an empty
// description apart from none. The interface is made once per test, so parameters and
// configuration entries carry over from case to case until they are set again.
const std::vector<std::string> kWithPostprocess{"preprocess", "process", "postprocess"};

class OutputFeaturesTest : public FeatureFixture {};

TEST_F(OutputFeaturesTest, WifiDisplaySplitsTheDummyNalOffOutputsThatCanHoldIt) {
    struct Case {
        const char* name;
        uint32_t dummyNal;
        uint32_t secureMode;
        size_t size;
        // The dummy NAL unit takes the last 6 bytes: 1000 bytes split into 994 + 6, and exactly 6
        // bytes still give two pieces, the first of size 0. With 5 bytes the unit cannot fit, so
        // nothing is described.
        std::vector<std::vector<uint64_t>> pieces;  // empty: no description
    } cases[] = {
            {"a 1000-byte frame", 1, 0, 1000, {{7000, 0, 994}, {7000, 994, 6}}},
            {"the dummy NAL alone", 1, 0, 6, {{7000, 0, 0}, {7000, 0, 6}}},
            {"shorter than the dummy NAL", 1, 0, 5, {}},
            {"empty output", 1, 0, 0, {}},
            {"dummy NAL off", 0, 0, 1000, {}},
            {"secure stream", 1, 1, 1000, {}},
    };
    makeInterface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C2StreamKynExtWfdTuning wfd(0u);
        wfd.featureOn = 1;
        wfd.dummyNalEnabled = c.dummyNal;
        wfd.sliceCount = 2;
        set(wfd);
        auto feature = start<WfdImpl>();
        EXPECT_EQ(1, value<int>(keys::kWfdMode));
        EXPECT_EQ(c.dummyNal, value<unsigned>(keys::kDummyNalMode));
        EXPECT_EQ(kWithPostprocess, workflow());
        // Secure mode is written after start(), so the secure case passes only if postprocess()
        // looks at the configuration itself. Writing it in each case also clears what an earlier
        // one left.
        config().setValue<unsigned>(keys::kSecureMode, c.secureMode);

        auto work = Work(7000);
        std::vector<uint8_t> bytes(c.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
        AddOutput(work, bytes);
        feature->postprocess(work, nullptr);
        bool attached = false;
        auto pieces = OutputPieces(work, &attached);
        EXPECT_EQ(!c.pieces.empty(), attached);
        EXPECT_EQ(c.pieces, Flat(pieces));
        // An output too short for the dummy NAL unit is no error: the work just goes without a
        // description, unlike a HEIF output too short for its table.
        EXPECT_EQ(C2_OK, work->result);
    }
    // A work without an output is left alone.
    auto feature = start<WfdImpl>();
    auto bare = Work(8000);
    feature->postprocess(bare, nullptr);
    EXPECT_TRUE(bare->worklets.front()->output.buffers.empty());
}

class HeifTest : public FeatureFixture {
protected:
    void SetUp() override {
        FeatureFixture::SetUp();
        makeInterface("c2.kyn.heif.encoder", "image/vnd.android.heic");
    }
    // Tiles of |tile| pixels over a |width| x |height| image.
    void layout(uint32_t width, uint32_t height, uint32_t tile) {
        setSize(width, height);
        set(C2StreamTileLayoutInfo::input(
                0u, C2TileLayoutStruct(C2PictureSizeStruct(tile, tile), 0, 0)));
    }
    // An output of |coded| bytes followed by a tile table listing |sizes|.
    static void AddTiledOutput(const std::unique_ptr<C2Work>& work, uint32_t coded,
                               const std::vector<uint32_t>& sizes) {
        // The table has a fixed size and sits behind the coded bytes, so its start is found by
        // counting back from the end of the output. Entries not listed stay 0.
        std::vector<uint8_t> bytes(coded + HeifImpl::kTileTableSize, 0);
        for (size_t i = 0; i < sizes.size(); ++i) {
            // An entry is 8 bytes: the tile's index, then its size in bytes. Offsets are not
            // stored; they follow from adding up the sizes before.
            const uint32_t entry[2] = {uint32_t(i), sizes[i]};
            memcpy(bytes.data() + coded + 8 * i, entry, sizeof(entry));
        }
        AddOutput(work, bytes);
    }
};

TEST_F(HeifTest, StartHandsTheTileLayoutToTheEngine) {
    layout(1024, 1024, 512);
    start<HeifImpl>();
    EXPECT_EQ(kWithPostprocess, workflow());
    // layout() passes 0 for columns and rows, so the 2 x 2 expected here is derived from the image
    // and tile sizes: 1024 / 512 = 2 each way.
    EXPECT_EQ((std::vector<unsigned>{512, 512, 2, 2}),
              (std::vector<unsigned>{value<unsigned>({keys::kCodedTileLayout, "tile.width"}),
                                     value<unsigned>({keys::kCodedTileLayout, "tile.height"}),
                                     value<unsigned>({keys::kCodedTileLayout, "columns"}),
                                     value<unsigned>({keys::kCodedTileLayout, "rows"})}));
    EXPECT_EQ(C2Config::SCAN_LEFT_TO_RIGHT_THEN_DOWN,
              value<C2Config::scan_order_t>({keys::kCodedTileLayout, "order"}));
    EXPECT_EQ(120, value<int>(keys::kAlgoRate));
}

TEST_F(HeifTest, OnePiecePerTileFromTheTileTable) {
    struct Case {
        const char* name;
        uint32_t width, height, tile;
        std::vector<uint32_t> sizes;
        std::vector<std::vector<uint64_t>> pieces;
    } cases[] = {
            {"2 x 2",
             1024,
             1024,
             512,
             {1000, 2000, 1500, 500},
             {{90, 0, 1000}, {90, 1000, 2000}, {90, 3000, 1500}, {90, 4500, 500}}},
            {"1 x 1, the table's other entries ignored",
             512,
             512,
             512,
             {5000, 77},
             {{90, 0, 5000}}},
            {"no columns: an empty description", 512, 512, 0, {5000}, {}},
    };
    // In the 2 x 2 case the offsets are running sums of the sizes, 0, 1000, 3000 and 4500, and the
    // last tile ends exactly at the 5000 coded bytes, the largest total that is accepted. The
    // number of entries read comes from the layout, which is why the 77 in the 1 x 1 case has no
    // effect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layout(c.width, c.height, c.tile);
        auto heif = start<HeifImpl>();
        auto work = Work(90);
        AddTiledOutput(work, 5000, c.sizes);
        heif->postprocess(work, nullptr);
        bool attached = false;
        EXPECT_EQ(c.pieces, Flat(OutputPieces(work, &attached)));
        // Even the case without columns must attach a description, only one with no pieces in it.
        EXPECT_TRUE(attached);
        EXPECT_EQ(C2_OK, work->result);
    }
    // Without tiles no table is read, so an output shorter than one is fine.
    layout(512, 512, 0);
    auto heif = start<HeifImpl>();
    auto small = Work(95);
    AddOutput(small, std::vector<uint8_t>(100, 0xFF));
    heif->postprocess(small, nullptr);
    bool attached = false;
    EXPECT_TRUE(OutputPieces(small, &attached).empty());
    EXPECT_TRUE(attached);
    EXPECT_EQ(C2_OK, small->result);

    // A work without an output gets nothing.
    auto bare = Work(100);
    heif->postprocess(bare, nullptr);
    EXPECT_TRUE(bare->worklets.front()->output.buffers.empty());

    // The empty output of the end of the stream is no image with tiles: it passes untouched.
    layout(1024, 1024, 512);
    // The feature is started again because the layout changed from no tiles to 2 x 2; with tiles
    // expected, an empty output would otherwise count as too short for its table.
    heif = start<HeifImpl>();
    auto end = Work(110);
    AddOutput(end, std::vector<uint8_t>());
    heif->postprocess(end, nullptr);
    EXPECT_EQ(C2_OK, end->result);
    // Preset to true, so that the false checked below can only come from OutputPieces().
    attached = true;
    OutputPieces(end, &attached);
    EXPECT_FALSE(attached);
}

TEST_F(HeifTest, TablesThatDoNotFitTheOutputFailTheWork) {
    kyn::test::LogCapture log;
    struct Case {
        const char* name;
        uint32_t width, height, tile;
        size_t outputBytes;  // 0: coded bytes of 5000 and a full table
        std::vector<uint32_t> sizes;
    } cases[] = {
            {"output shorter than the table", 512, 512, 512, 4095, {}},
            {"more tiles than the table holds", 1920, 1080, 32, 0, {}},
            {"tiles past the coded bytes", 1024, 1024, 512, 0, {1000, 2000, 1500, 501}},
            {"a tile size that wraps", 1024, 1024, 512, 0, {1000, 0xFFFFFFFF, 1, 1}},
    };
    // Tiles of 32 over 1920 x 1080 make 60 columns and more than 33 rows, over 15,000 bytes of
    // entries. The sizes ending in 501 add up to 5001, one byte past the coded 5000. With
    // 0xFFFFFFFF in the list a 32-bit sum would wrap to 1001 and look as if it fitted, so the
    // total must be checked without wrapping.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layout(c.width, c.height, c.tile);
        auto heif = start<HeifImpl>();
        auto work = Work(90);
        if (c.outputBytes != 0) {
            AddOutput(work, std::vector<uint8_t>(c.outputBytes, 0xFF));
        } else {
            AddTiledOutput(work, 5000, c.sizes);
        }
        heif->postprocess(work, nullptr);
        // A bad table fails the whole work and attaches nothing, not even the tiles that came
        // before the bad entry.
        EXPECT_EQ(C2_CORRUPTED, work->result);
        bool attached = true;
        OutputPieces(work, &attached);
        EXPECT_FALSE(attached);
    }
    // The next image is described again.
    layout(512, 512, 512);
    auto heif = start<HeifImpl>();
    auto work = Work(120);
    // The table lists 4000 of the 5000 coded bytes: sizes may add up to less than the coded bytes,
    // and the piece then ends where the table says.
    AddTiledOutput(work, 5000, {4000});
    heif->postprocess(work, nullptr);
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{120, 0, 4000}}), Flat(OutputPieces(work)));
}

}  // namespace
}  // namespace android::test
