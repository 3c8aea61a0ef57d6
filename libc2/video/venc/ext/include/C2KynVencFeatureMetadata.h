#pragma once

// The directory at the head of an input codec buffer's metadata memory, through which features
// hand per-picture records to the driver. 8 entries of 16 bytes, little-endian:
//   byte 0 in use (1) or free (0); byte 1 record held by file descriptor (1) or inside this
//   memory (0); bytes 2-3 zero; then 32 bits each: record type, record size, and the record's
//   byte offset in this memory or the descriptor of the memory that holds it.

#include <stdint.h>

namespace vcodec {
class Buffer;
}

namespace android {
namespace c2kynfeature {

constexpr uint32_t kMetadataDirectoryEntries = 8;
constexpr uint32_t kMetadataEntrySize = 16;
constexpr uint32_t kMetadataDirectorySize = kMetadataDirectoryEntries * kMetadataEntrySize;

enum MetadataRecordType : uint32_t {
    METADATA_RECORD_HDR = 0,    // HDR dynamic metadata
    METADATA_RECORD_QPMAP = 1,  // per-block QP map
};

// Files a record of |size| bytes inside the buffer's metadata memory, at its used size, which
// grows by |size|. Answers where to write the record (zeroed when the memory was made), or null
// when the buffer has no mapped metadata memory, when every entry is in use, or when the record
// does not fit after the bytes in use (logged; nothing is written). |owner| starts log lines.
uint8_t* addInlineMetadataRecord(vcodec::Buffer& buffer, uint32_t type, uint32_t size,
                                 const void* owner);

// Names a record of |size| bytes held in a memory of its own, by its descriptor |fd|. False
// when the buffer has no mapped metadata memory or every entry is in use.
bool addFdMetadataRecord(vcodec::Buffer& buffer, uint32_t type, uint32_t size, int fd);

}  // namespace c2kynfeature
}  // namespace android
