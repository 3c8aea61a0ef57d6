// grmeta_query over the stand-in's graphic blocks: answers from the handle, records a test set,
// injected failures, and refusals of handles and attributes it does not know.
#include <grmeta/grmeta.h>
#include <grmeta/grmeta_testing.h>

#include <C2PlatformSupport.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Records, failures and the query log belong to the process, not to the fixture, so the destructor
// resets them to keep one test's settings from reaching the next.
class GrmetaTest : public testing::Test {
protected:
    ~GrmetaTest() override { kyn::grmeta::Reset(); }

    // A failed fetch is reported here but does not stop the test; the caller then gets whatever
    // the pool left in block, null at the start.
    std::shared_ptr<C2GraphicBlock> fetch(uint32_t w, uint32_t h, uint32_t format) {
        std::shared_ptr<C2GraphicBlock> block;
        EXPECT_EQ(C2_OK, mPool->fetchGraphicBlock(w, h, format, C2MemoryUsage(5), &block));
        return block;
    }

    // T must be at least as large as the attribute's value, since grmeta_query writes the full
    // size whatever T is. When the query fails, the zero-initialised value comes back and the test
    // goes on.
    template <typename T>
    T query(const native_handle_t* handle, int attribute) {
        T value{};
        EXPECT_EQ(0, grmeta_query(handle, attribute, &value)) << "attribute " << attribute;
        return value;
    }

    uint32_t alignWord(const native_handle_t* handle) {
        auto record = query<std::array<uint8_t, GRMETA_SF_INFO_SIZE>>(handle,
                                                                      GRMETA_GET_IOCTL_ION_SF_INFO);
        uint32_t word;
        // Copied out because a byte array need not be aligned for a 32-bit read.
        memcpy(&word, record.data() + GRMETA_SF_INFO_ALIGN_WORD, sizeof(word));
        return word;
    }

    std::shared_ptr<C2BlockPool> mPool = android::CreateBasicGraphicBlockPool();
};

// Compares the answers derived from the handle with a table of formats, then checks that ids
// differ and that an unset record is zero.
TEST_F(GrmetaTest, AnswersTheBlocksOwnDescription) {
    struct Case {
        uint32_t w, h, format;
        uint32_t stride, realFormat;
        uint32_t halfWidthAlign, halfHeightAlign;
        bool compressed;
    };
    // The stride follows from the width alignment, which is twice the half value: 1080 rounded up
    // to 16 is 1088, 100 rounded up to 16 is 112, and 100 rounded up to 32 is 128. Format 0x1 has
    // no alignment and keeps 100. The last row loses its top bit in realFormat and shows it as the
    // compressed flag instead.
    const Case cases[] = {
            {1080, 720, 0x32315679, 1088, 0x32315679, 8, 0, false},  // 'yV12'
            {100, 50, 0x23, 112, 0x1000, 8, 0, false},               // flexible: NV12 here
            {100, 50, 0x1, 100, 0x1, 0, 0, false},
            {100, 50, 0x7F000001, 112, 0x7F000001, 8, 16, false},  // block format
            {100, 50, 0x80001000, 128, 0x1000, 16, 16, true},      // compressed NV12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        std::shared_ptr<C2GraphicBlock> block = fetch(c.w, c.h, c.format);
        ASSERT_NE(nullptr, block);
        const native_handle_t* handle = block->handle();
        EXPECT_EQ(handle->data[0], query<int32_t>(handle, GRMETA_GET_ION_FD));
        EXPECT_EQ(c.w, query<uint32_t>(handle, GRMETA_GET_WIDTH));
        EXPECT_EQ(c.h, query<uint32_t>(handle, GRMETA_GET_HEIGHT));
        EXPECT_EQ(c.stride, query<uint32_t>(handle, GRMETA_GET_STRIDE));
        EXPECT_EQ(c.realFormat, query<uint32_t>(handle, GRMETA_GET_FORMAT));
        // The allocation size is the descriptor's real size.
        const uint32_t size = query<uint32_t>(handle, GRMETA_GET_ALLOC_SIZE);
        // Seeking to the end of the descriptor gives its length, a source independent of the
        // number stored in the handle.
        EXPECT_EQ(off_t(size), lseek(handle->data[0], 0, SEEK_END));

        auto record = query<std::array<uint8_t, GRMETA_SF_INFO_SIZE>>(handle,
                                                                      GRMETA_GET_IOCTL_ION_SF_INFO);
        EXPECT_EQ(c.compressed,
                  (record[GRMETA_SF_INFO_FLAGS_BYTE] & GRMETA_SF_INFO_COMPRESSED_BIT) != 0);
        const uint32_t word = alignWord(handle);
        // Each field is six bits wide, so the shifted word is masked with 0x3F to drop its
        // neighbours.
        EXPECT_EQ(c.halfWidthAlign, (word >> 25) & 0x3F);
        EXPECT_EQ(c.halfHeightAlign, (word >> 13) & 0x3F);
    }
    // Ids are unique; records no test set are empty.
    std::shared_ptr<C2GraphicBlock> a = fetch(16, 16, 0x1);
    // Both blocks are alive together, so equal ids could not be excused by reuse after a release.
    std::shared_ptr<C2GraphicBlock> b = fetch(16, 16, 0x1);
    EXPECT_NE(query<uint64_t>(a->handle(), GRMETA_GET_ID),
              query<uint64_t>(b->handle(), GRMETA_GET_ID));
    using HdrRecord = std::array<uint8_t, GRMETA_HDR_INFO_SIZE>;
    EXPECT_EQ(HdrRecord{}, query<HdrRecord>(a->handle(), GRMETA_GET_HDR_INFO));
}

// Sets records on one block and reads them back, with a second block of the same size and format
// to show that the key is the buffer and not its description.
TEST_F(GrmetaTest, AnswersRecordsATestSetForThatBlockOnly) {
    std::shared_ptr<C2GraphicBlock> block = fetch(64, 64, 0x1000);
    std::shared_ptr<C2GraphicBlock> other = fetch(64, 64, 0x1000);
    ASSERT_NE(nullptr, block);

    // A batch record: three pictures with their capture times.
    std::array<uint8_t, GRMETA_SMVR_INFO_SIZE> batch{};
    const uint32_t count = 3;
    // The count fills the first four bytes and the times start at byte 8, so bytes 4 to 7 stay
    // zero. With three pictures, 1000000, 2000000 and 3000000 land at offsets 8, 16 and 24.
    memcpy(batch.data(), &count, 4);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t time = 1000000 * (i + 1);
        memcpy(batch.data() + 8 + 8 * i, &time, 8);
    }
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_SMVR_INFO, batch.data(), batch.size());
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(batch, (query<std::array<uint8_t, GRMETA_SMVR_INFO_SIZE>>(block->handle(),
                                                                        GRMETA_GET_SMVR_INFO)));
    EXPECT_EQ(0u, (query<std::array<uint32_t, GRMETA_SMVR_INFO_SIZE / 4>>(
                          other->handle(), GRMETA_GET_SMVR_INFO)[0]));

    // A short record is padded with zeros; a long one is cut to the attribute's size.
    const uint32_t hdr[3] = {9, 16, 9};
    // Twelve bytes are given for a 60-byte record: words 0 to 2 carry them and words 3 to 14 must
    // read zero.
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_HDR_INFO, hdr, sizeof(hdr));
    auto words = query<std::array<uint32_t, 15>>(block->handle(), GRMETA_GET_HDR_INFO);
    EXPECT_EQ(16u, words[1]);
    EXPECT_EQ(0u, words[14]);
    std::array<uint8_t, 1000> big;
    big.fill(0x5A);
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_HDR10P_INFO, big.data(), big.size());
    // Eight bytes longer than the record, as a guard: index 223 is the last one written and index
    // 224 must keep its zero.
    std::array<uint8_t, GRMETA_HDR10P_INFO_SIZE + 8> out{};
    ASSERT_EQ(0, grmeta_query(block->handle(), GRMETA_GET_HDR10P_INFO, out.data()));
    EXPECT_EQ(0x5A, out[GRMETA_HDR10P_INFO_SIZE - 1]);
    EXPECT_EQ(0, out[GRMETA_HDR10P_INFO_SIZE]);  // nothing written past the record

    // Plain values can be overridden too, and the status record's alignment bits.
    kyn::grmeta::SetValue<uint32_t>(block->handle(), GRMETA_GET_WIDTH, 0);
    // The block is 64 wide, so a zero can only come from the override.
    EXPECT_EQ(0u, query<uint32_t>(block->handle(), GRMETA_GET_WIDTH));
    std::array<uint8_t, GRMETA_SF_INFO_SIZE> sf{};
    // Sets both halves to 16, meaning alignments of 32, which makes the word 0x20020000.
    const uint32_t word = 16u << 25 | 16u << 13;
    memcpy(sf.data() + GRMETA_SF_INFO_ALIGN_WORD, &word, 4);
    kyn::grmeta::SetRecord(block->handle(), GRMETA_GET_IOCTL_ION_SF_INFO, sf.data(), sf.size());
    EXPECT_EQ(word, alignWord(block->handle()));
}

// Covers refusals of bad arguments first, then injected failures, then the query log and the
// reset; the later steps depend on the failures set before them.
TEST_F(GrmetaTest, FailuresAnswerNonZeroAndWriteNothing) {
    std::shared_ptr<C2GraphicBlock> block = fetch(64, 64, 0x1000);
    std::shared_ptr<C2GraphicBlock> other = fetch(64, 64, 0x1000);
    std::shared_ptr<C2LinearBlock> linear;
    ASSERT_EQ(C2_OK, android::CreateBasicLinearBlockPool()->fetchLinearBlock(64, C2MemoryUsage(5),
                                                                             &linear));
    native_handle_t* foreign = native_handle_create(1, 14);
    // No real descriptor stands behind this handle, so nothing has to be closed when it is deleted
    // at the end.
    foreign->data[0] = -1;

    struct Case {
        const char* what;
        const native_handle_t* handle;
        int attribute;
    };
    // The linear block has a genuine handle but not a graphic one, so it is refused like the
    // foreign handle. 13 falls in the gap between two known attributes and 109 is one past the
    // last.
    const Case cases[] = {
            {"null handle", nullptr, GRMETA_GET_WIDTH},
            {"foreign handle", foreign, GRMETA_GET_WIDTH},
            {"linear block", linear->handle(), GRMETA_GET_ION_FD},
            {"unknown attribute", block->handle(), 13},
            {"unknown attribute", block->handle(), 109},
    };
    for (const Case& c : cases) {
        // A recognisable pattern, wide enough for any attribute asked here, that shows whether a
        // refused query wrote to the output.
        uint64_t out = 0xDEADBEEF;
        EXPECT_NE(0, grmeta_query(c.handle, c.attribute, &out)) << c.what;
        EXPECT_EQ(0xDEADBEEFu, out) << c.what;
    }
    EXPECT_NE(0, grmeta_query(block->handle(), GRMETA_GET_WIDTH, nullptr));

    // An injected failure on one block, then on every block.
    kyn::grmeta::FailQuery(block->handle(), GRMETA_GET_ID, -5);
    uint64_t id = 7;
    EXPECT_EQ(-5, grmeta_query(block->handle(), GRMETA_GET_ID, &id));
    // Checked before the query on the other block, which succeeds and overwrites id.
    EXPECT_EQ(7u, id);
    EXPECT_EQ(0, grmeta_query(other->handle(), GRMETA_GET_ID, &id));
    // Null means every buffer, so the failure must also reach a block that was never named; the
    // result is the default -1.
    kyn::grmeta::FailQuery(nullptr, GRMETA_GET_ION_FD);
    int32_t fd = -1;
    EXPECT_NE(0, grmeta_query(other->handle(), GRMETA_GET_ION_FD, &fd));
    EXPECT_EQ(-1, fd);

    // Every query is seen, failed ones too; a reset forgets failures.
    const std::vector<kyn::grmeta::Query> queries = kyn::grmeta::Queries();
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(GRMETA_GET_ION_FD, queries.back().attribute);
    // The last query failed by injection, yet it was logged with the real buffer id because its
    // handle parsed.
    EXPECT_NE(0u, queries.back().bufferId);
    kyn::grmeta::Reset();
    EXPECT_TRUE(kyn::grmeta::Queries().empty());
    // The same query failed before the reset, so success shows that the failure for every buffer
    // is gone.
    EXPECT_EQ(0, grmeta_query(other->handle(), GRMETA_GET_ION_FD, &fd));
    EXPECT_EQ(other->handle()->data[0], fd);
    native_handle_delete(foreign);
}

}  // namespace
