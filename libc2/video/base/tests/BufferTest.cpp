/*
 * Checks how picture layout is read from a graphic block's native handle, how a range of a linear
 * block becomes a buffer, and how typed infos are looked up on a buffer. The layout table
 * allocates a real block, overrides some of the answers grmeta gives for its handle, then compares
 * what getGrmetaInfo returns. Those overrides live outside the fixture, so they are cleared before
 * each row and after each test.
 */
#include <C2KynBuffer.h>
#include <C2KynConfig.h>

#include <string.h>

#include <gtest/gtest.h>

#include <C2PlatformSupport.h>
#include <grmeta/grmeta.h>
#include <grmeta/grmeta_testing.h>

namespace android {
namespace {

class BufferTest : public ::testing::Test {
protected:
    ~BufferTest() override { kyn::grmeta::Reset(); }

    // A failed fetch is recorded but does not stop the test, so callers must check the returned
    // pointer before using it.
    std::shared_ptr<C2GraphicBlock> graphic(uint32_t w, uint32_t h, uint32_t format) {
        std::shared_ptr<C2GraphicBlock> block;
        EXPECT_EQ(CreateBasicGraphicBlockPool()->fetchGraphicBlock(w, h, format, C2MemoryUsage(5),
                                                                   &block),
                  C2_OK);
        return block;
    }

    static void setAlignment(const native_handle_t* handle, uint32_t halfWidthAlign) {
        uint8_t record[GRMETA_SF_INFO_SIZE] = {};
        // The alignment occupies the top seven bits of the word, so values above 127 would lose
        // bits: 16 becomes 0x20000000.
        const uint32_t word = halfWidthAlign << 25;
        memcpy(record + GRMETA_SF_INFO_ALIGN_WORD, &word, sizeof(word));
        kyn::grmeta::SetRecord(handle, GRMETA_GET_IOCTL_ION_SF_INFO, record, sizeof(record));
    }
};

TEST_F(BufferTest, GrmetaInfoTable) {
    enum Fault { kNone, kZeroWidth, kZeroFormat, kNoRecord };
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t halfWidthAlign;
        Fault fault;
        c2_status_t result;
        uint32_t stride;
    };
    // The stored alignment counts half the pixels: 8 rounds width 1080 up to a multiple of 16,
    // giving 1088, whereas a multiple of 8 would leave 1080. With alignment 0 or no readable
    // record, the reported stride of 1100 stands. The format 0 row still expects 1100, because the
    // stride is filled in before the format is rejected.
    const Case cases[] = {
            {"yV12 aligned", 0x32315679, 16, kNone, C2_OK, 1088},
            {"yV12 without alignment", 0x32315679, 0, kNone, C2_OK, 1100},
            {"block format aligned", 0x7F000001, 8, kNone, C2_OK, 1088},
            {"record query fails", 0x32315679, 16, kNoRecord, C2_OK, 1100},
            {"other format keeps its stride", 0x1, 16, kNone, C2_OK, 1100},
            {"width 0", 0x1, 0, kZeroWidth, C2_CORRUPTED, 0},
            {"format 0", 0x1, 0, kZeroFormat, C2_CORRUPTED, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyn::grmeta::Reset();
        auto block = graphic(1080, 720, 0x1);
        ASSERT_NE(block, nullptr);
        const native_handle_t* handle = block->handle();
        // Height is not overridden, so the 720 expected below comes from the block itself.
        kyn::grmeta::SetValue<uint32_t>(handle, GRMETA_GET_WIDTH, c.fault == kZeroWidth ? 0 : 1080);
        kyn::grmeta::SetValue<uint32_t>(handle, GRMETA_GET_STRIDE, 1100);
        kyn::grmeta::SetValue<uint32_t>(handle, GRMETA_GET_FORMAT,
                                        c.fault == kZeroFormat ? 0 : c.format);
        setAlignment(handle, c.halfWidthAlign);
        // The record set just above holds a usable alignment, so a result of 1100 instead of 1088
        // proves that the failed query was noticed.
        if (c.fault == kNoRecord) kyn::grmeta::FailQuery(handle, GRMETA_GET_IOCTL_ION_SF_INFO);
        // Empties the query log so that the count below covers getGrmetaInfo alone.
        kyn::grmeta::ClearQueries();

        GrmetaInfo info;
        EXPECT_EQ(getGrmetaInfo(handle, info), c.result);
        EXPECT_EQ(info.stride, c.stride);
        if (c.result == C2_OK) {
            EXPECT_EQ(info.width, 1080u);
            EXPECT_EQ(info.height, 720u);
            EXPECT_EQ(info.format, c.format);
        }
        if (c.fault == kZeroWidth) {
            // It stops before asking for the stride.
            auto queries = kyn::grmeta::Queries();
            ASSERT_EQ(queries.size(), 1u);
            EXPECT_EQ(queries[0].attribute, GRMETA_GET_WIDTH);
        }
    }
}

TEST_F(BufferTest, GrallocMetadataOfABlock) {
    auto block = graphic(320, 240, 0x32315659);
    ASSERT_NE(block, nullptr);
    GrallocMetadata meta;
    EXPECT_EQ(getGrallocMetadata(block->handle(), meta), C2_OK);
    EXPECT_EQ(meta.width, 320u);
    EXPECT_EQ(meta.height, 240u);
    EXPECT_EQ(meta.format, 0x32315659u);
    // The allocator may pad rows, so only a lower bound holds for the stride.
    EXPECT_GE(meta.stride, 320u);
}

TEST_F(BufferTest, BitstreamBufferIsOneRangeOfTheBlock) {
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(CreateBasicLinearBlockPool()->fetchLinearBlock(4096, C2MemoryUsage(5), &block),
              C2_OK);
    C2KynBuffer buffer(block, 100, 200);
    auto blocks = buffer.data().linearBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    // The range is given as offset and size, so it covers bytes 100 to 299 of the 4096.
    EXPECT_EQ(blocks[0].offset(), 100u);
    EXPECT_EQ(blocks[0].size(), 200u);
    EXPECT_EQ(buffer.data().type(), C2BufferData::LINEAR);
}

TEST_F(BufferTest, BitstreamBufferWithoutBlockEndsTheProcess) {
    // The text is matched as a pattern against the dying process's error output, so its spelling
    // must follow the emitted message exactly.
    EXPECT_DEATH(C2KynBuffer(nullptr, 0, 0), "C2KynBuffer: derefernce nullptr");
}

// An info under the colour-convert config's index but far shorter than that structure, as a
// client could attach it.
typedef C2GlobalParam<C2Info, C2SimpleValueStruct<uint32_t>, kParamIndexKynColorConvertConfig>
        ShortColorConvertInfo;

TEST_F(BufferTest, BufferInfoLookUp) {
    std::shared_ptr<const C2KynColorConvertConfigInfo> info;
    EXPECT_EQ(getBufferInfo(std::shared_ptr<C2Buffer>(), info), C2_BAD_VALUE);

    auto block = graphic(64, 32, 0x1);
    ASSERT_NE(block, nullptr);
    auto buffer = C2Buffer::CreateGraphicBuffer(block->share(C2Rect(64, 32).at(0, 0), C2Fence()));
    EXPECT_EQ(getBufferInfo(buffer, info), C2_NOT_FOUND);
    EXPECT_EQ(info, nullptr);

    // With different types the next lookup would miss for that reason alone, and the length check
    // would go untested.
    ASSERT_EQ(ShortColorConvertInfo::PARAM_TYPE, C2KynColorConvertConfigInfo::PARAM_TYPE);
    buffer->setInfo(std::make_shared<ShortColorConvertInfo>(7u));
    EXPECT_EQ(getBufferInfo(buffer, info), C2_NOT_FOUND);  // too short to be read as one
    EXPECT_EQ(info, nullptr);

    auto full = std::make_shared<C2KynColorConvertConfigInfo>();
    full->pixelFormat = 0x1000;
    buffer->setInfo(full);
    EXPECT_EQ(getBufferInfo(buffer, info), C2_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pixelFormat, 0x1000u);

    std::shared_ptr<const C2KynVencInputBufferMetadataInfo> batch;
    // This info has a variable length, so the lookup must accept one larger than its fixed part
    // and keep both entries.
    buffer->setInfo(std::shared_ptr<C2Info>(C2KynVencInputBufferMetadataInfo::AllocShared(2)));
    EXPECT_EQ(getBufferInfo(buffer, batch), C2_OK);
    EXPECT_EQ(batch->flexCount(), 2u);
}

}  // namespace
}  // namespace android
