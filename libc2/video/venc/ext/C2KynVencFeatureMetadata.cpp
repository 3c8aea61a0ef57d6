// Adds records to a buffer's metadata memory, which starts with a fixed directory of entries. An
// inline record has its data in the same memory after the directory, while an fd record stores
// only a descriptor number.
#define LOG_TAG "C2KynVencFeature"

#include "C2KynVencFeatureMetadata.h"

#include <log/log.h>
#include <vcodec/Buffer.h>
#include <vcodec/util/Memory.h>

namespace android {
namespace c2kynfeature {
namespace {

// Writes byte by byte, so neither alignment nor the CPU's byte order matters: 0x12345678 is stored
// as 78 56 34 12.
void PutLe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// The directory of the buffer's metadata memory, or null when there is none the CPU can write.
uint8_t* Directory(vcodec::Buffer& buffer) {
    if (!buffer.metadata || buffer.metadata->getSize() < static_cast<int>(kMetadataDirectorySize)) {
        return nullptr;
    }
    return static_cast<uint8_t*>(buffer.metadata->get());
}

uint8_t* FreeEntry(uint8_t* directory) {
    for (uint32_t i = 0; i < kMetadataDirectoryEntries; ++i) {
        uint8_t* entry = directory + i * kMetadataEntrySize;
        // A first byte of 0 marks a free entry, so the directory must be zeroed before its first
        // use.
        if (entry[0] == 0) return entry;
    }
    return nullptr;
}

void FillEntry(uint8_t* entry, bool byFd, uint32_t type, uint32_t size, uint32_t location) {
    entry[0] = 1;
    entry[1] = byFd ? 1 : 0;
    entry[2] = 0;
    entry[3] = 0;
    PutLe32(entry + 4, type);
    PutLe32(entry + 8, size);
    PutLe32(entry + 12, location);
}

}  // namespace

uint8_t* addInlineMetadataRecord(vcodec::Buffer& buffer, uint32_t type, uint32_t size,
                                 const void* owner) {
    uint8_t* directory = Directory(buffer);
    if (directory == nullptr) return nullptr;
    uint8_t* entry = FreeEntry(directory);
    if (entry == nullptr) return nullptr;
    const uint64_t used = buffer.metadataSize;
    const uint64_t capacity = static_cast<uint64_t>(buffer.metadata->getSize());
    // Checked before FillEntry, so a record that does not fit uses up no entry. The sum is 64-bit
    // and cannot wrap.
    if (used < kMetadataDirectorySize || used + size > capacity) {
        ALOGE("[0x%lX] metadata record (type %u, %u bytes) does not fit at %u of %u bytes, "
              "skipped",
              (unsigned long)owner, type, size, buffer.metadataSize,
              static_cast<uint32_t>(capacity));
        return nullptr;
    }
    FillEntry(entry, false, type, size, buffer.metadataSize);
    buffer.metadataSize += size;
    // The caller writes its size bytes here; the entry already points to them by offset.
    return directory + used;
}

bool addFdMetadataRecord(vcodec::Buffer& buffer, uint32_t type, uint32_t size, int fd) {
    uint8_t* directory = Directory(buffer);
    if (directory == nullptr) return false;
    uint8_t* entry = FreeEntry(directory);
    if (entry == nullptr) return false;
    // Only the number is stored, so the descriptor must stay open until the record has been read.
    FillEntry(entry, true, type, size, static_cast<uint32_t>(fd));
    return true;
}

}  // namespace c2kynfeature
}  // namespace android
