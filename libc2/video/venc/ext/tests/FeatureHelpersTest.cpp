// What the features share: the metadata directory of an input codec buffer and the batch
// descriptions attached to Codec2 buffers.
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <C2Buffer.h>
#include <C2KynConfig.h>
#include <C2PlatformSupport.h>
#include <testsupport/LogCapture.h>
#include <vcodec/Buffer.h>
#include <vcodec/util/Memory.h>

#include "C2KynVencFeatureBatch.h"
#include "C2KynVencFeatureMetadata.h"

namespace android {
namespace c2kynfeature {
namespace {

// Assembles the value byte by byte, so the check does not depend on the byte order of the host.
// The top byte is cast first because shifting it as an int could reach the sign bit. The bytes 03
// A0 01 E0 give 0xE001A003.
uint32_t Le32(const uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t(at[3]) << 24);
}

// A codec buffer whose metadata memory is laid out as the buffer converter lays it out.
std::unique_ptr<vcodec::Buffer> BufferWithMetadata(uint32_t recordBytes) {
    auto buffer = std::make_unique<vcodec::Buffer>();
    // The memory holds the directory followed by recordBytes of room, so 204 gives 128 + 204 = 332
    // bytes.
    buffer->metadata = std::make_shared<vcodec::util::Memory>(
            static_cast<int>(kMetadataDirectorySize + recordBytes), true, false, -1);
    // Zeroing marks the directory entries as free, since an entry whose first byte is 0 is not in
    // use.
    memset(buffer->metadata->get(), 0, buffer->metadata->getSize());
    // metadataSize counts the bytes used so far and is also where the next inline record starts.
    // It begins just past the directory.
    buffer->metadataSize = kMetadataDirectorySize;
    return buffer;
}

// location has two meanings: the byte offset of the record from the start of the memory when byFd
// is 0, and the file descriptor when byFd is 1.
struct Entry {
    uint8_t inUse, byFd;
    uint32_t type, size, location;
};

// Decodes one 16-byte entry: the in-use byte, the by-descriptor byte, two reserved bytes that must
// stay zero, then type, size and location as little-endian words at bytes 4, 8 and 12.
Entry EntryAt(vcodec::Buffer& buffer, uint32_t i) {
    const uint8_t* e = static_cast<uint8_t*>(buffer.metadata->get()) + i * kMetadataEntrySize;
    EXPECT_EQ(0, e[2] | e[3]) << "reserved bytes of entry " << i;
    return {e[0], e[1], Le32(e + 4), Le32(e + 8), Le32(e + 12)};
}

TEST(FeatureHelpersTest, RecordsFillTheLowestFreeEntries) {
    auto buffer = BufferWithMetadata(204);
    uint8_t* base = static_cast<uint8_t*>(buffer->metadata->get());

    uint8_t* hdr = addInlineMetadataRecord(*buffer, METADATA_RECORD_HDR, 204, this);
    // The first inline record lands right behind the directory at 128, and its 204 bytes move the
    // used size to 332, which fills this buffer exactly.
    EXPECT_EQ(base + 128, hdr);
    EXPECT_EQ(332u, buffer->metadataSize);
    ASSERT_TRUE(addFdMetadataRecord(*buffer, METADATA_RECORD_QPMAP, 510, 42));
    EXPECT_EQ(332u, buffer->metadataSize) << "a record held by descriptor takes no room";

    Entry first = EntryAt(*buffer, 0), second = EntryAt(*buffer, 1);
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 0, 204, 128}),
              (std::vector<uint32_t>{first.inUse, first.byFd, first.type, first.size,
                                     first.location}));
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 510, 42}),
              (std::vector<uint32_t>{second.inUse, second.byFd, second.type, second.size,
                                     second.location}));

    // A freed entry is the next one taken.
    base[0] = 0;
    // Entry 1 is still taken and entry 2 is free, so finding the new record in entry 0 shows that
    // the search starts from the front and not after the last entry used.
    ASSERT_TRUE(addFdMetadataRecord(*buffer, METADATA_RECORD_QPMAP, 7, 9));
    EXPECT_EQ(9u, EntryAt(*buffer, 0).location);
}

TEST(FeatureHelpersTest, FullDirectoryOrNoRoomTakesNoRecord) {
    kyn::test::LogCapture log;
    // The 16 bytes of room would be enough for the inline record tried below, so its refusal can
    // only come from the full directory.
    auto buffer = BufferWithMetadata(16);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(addFdMetadataRecord(*buffer, METADATA_RECORD_QPMAP, 4, i));
    // The copy spans all 144 bytes, directory and record room, so a partial write by either
    // refused call would show.
    std::vector<uint8_t> before(static_cast<uint8_t*>(buffer->metadata->get()),
                                static_cast<uint8_t*>(buffer->metadata->get()) + 144);
    EXPECT_FALSE(addFdMetadataRecord(*buffer, METADATA_RECORD_QPMAP, 4, 8)) << "ninth record";
    EXPECT_EQ(nullptr, addInlineMetadataRecord(*buffer, METADATA_RECORD_HDR, 16, this));
    EXPECT_EQ(before, std::vector<uint8_t>(static_cast<uint8_t*>(buffer->metadata->get()),
                                           static_cast<uint8_t*>(buffer->metadata->get()) + 144));
    EXPECT_TRUE(log.find("", "C2KynVencFeature").empty()) << "a full directory is not an error";

    // A record larger than the room left is skipped with a log, the directory untouched.
    auto small = BufferWithMetadata(100);
    EXPECT_EQ(nullptr, addInlineMetadataRecord(*small, METADATA_RECORD_HDR, 204, this));
    // A refused record must not advance the used size, otherwise the 100-byte record below would
    // no longer fit.
    EXPECT_EQ(128u, small->metadataSize);
    EXPECT_EQ(0u, EntryAt(*small, 0).inUse);
    EXPECT_TRUE(log.contains("does not fit", "C2KynVencFeature"));
    // Exactly the room left fits.
    EXPECT_NE(nullptr, addInlineMetadataRecord(*small, METADATA_RECORD_HDR, 100, this));
    // 128 + 100 = 228 is the whole memory, so the limit itself is still allowed.
    EXPECT_EQ(228u, small->metadataSize);

    // No metadata memory: nothing to write into.
    vcodec::Buffer bare;
    EXPECT_EQ(nullptr, addInlineMetadataRecord(bare, METADATA_RECORD_HDR, 204, this));
    // A record held by descriptor needs no record room but still needs a directory entry, so it
    // fails here too.
    EXPECT_FALSE(addFdMetadataRecord(bare, METADATA_RECORD_QPMAP, 4, 3));
}

std::shared_ptr<C2Buffer> LinearBuffer() {
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK, CreateBasicLinearBlockPool()->fetchLinearBlock(64, C2MemoryUsage(5), &block));
    return C2Buffer::CreateLinearBuffer(block->share(0, 64, C2Fence()));
}

TEST(FeatureHelpersTest, BatchDescriptionBlob) {
    auto buffer = LinearBuffer();
    ASSERT_EQ(C2_OK, attachInputBatchDescription(buffer, {{1000, 0, 100}, {2000, 100, 0}}));
    auto info = buffer->getInfo(C2Param::Type(C2KynVencInputBufferMetadataInfo::PARAM_TYPE));
    ASSERT_NE(nullptr, info);
    // A 16-byte head plus two pieces of 16 bytes each makes 48.
    ASSERT_EQ(48u, info->size());
    const uint8_t* blob = reinterpret_cast<const uint8_t*>(info.get());
    // The head is the size, the type, the piece count and a zero word that puts the 64-bit
    // timestamps on an 8-byte boundary. A piece is the timestamp, low word first, then offset and
    // length, so {2000, 100, 0} becomes 2000, 0, 100, 0.
    const uint32_t words[] = {48, 0xE001A002, 2, 0, 1000, 0, 0, 100, 2000, 0, 100, 0};
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i) {
        EXPECT_EQ(words[i], Le32(blob + 4 * i)) << "word " << i;
    }

    // A second description replaces the first; output descriptions have their own index.
    ASSERT_EQ(C2_OK, attachInputBatchDescription(buffer, {{3000, 0, 64}}));
    ASSERT_EQ(C2_OK, attachOutputBatchDescription(buffer, {}));
    std::shared_ptr<const C2KynVencInputBufferMetadataInfo> input;
    ASSERT_EQ(C2_OK, getBufferInfo(buffer, input));
    EXPECT_EQ(1u, input->m.batchSize);
    EXPECT_EQ(3000u, input->m.batchConfig[0].timestamp);
    std::shared_ptr<const C2KynVencOutputBufferMetadataInfo> output;
    ASSERT_EQ(C2_OK, getBufferInfo(buffer, output));
    // An empty list still attaches an info made of the head alone, so a reader can tell it from a
    // buffer that has no description.
    EXPECT_EQ(16u, output->size());
    EXPECT_EQ(0xE001A003u, Le32(reinterpret_cast<const uint8_t*>(output.get()) + 4));
    // Three attach calls leave two infos, because the second input description took the place of
    // the first.
    EXPECT_EQ(2u, buffer->info().size()) << "one info per index";

    EXPECT_EQ(C2_BAD_VALUE, attachInputBatchDescription(nullptr, {{0, 0, 0}}));
}

}  // namespace
}  // namespace c2kynfeature
}  // namespace android
