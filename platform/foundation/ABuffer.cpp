/*
 * Holds a byte block, owned or borrowed, with an adjustable valid range inside it.
 */
#include <media/stagefright/foundation/ABuffer.h>

#include <string.h>

#define LOG_TAG "ABuffer"
#include <log/log.h>

namespace android {

// One byte is allocated even for capacity 0, and the block starts zeroed.
ABuffer::ABuffer(size_t capacity)
    : mOwned(new uint8_t[capacity > 0 ? capacity : 1]()),
      mData(mOwned.get()),
      mCapacity(capacity),
      mRangeLength(capacity) {}

// Borrows the memory: the caller must keep it alive as long as the buffer uses it.
ABuffer::ABuffer(void* data, size_t capacity)
    : mData(static_cast<uint8_t*>(data)),
      mCapacity(data != nullptr ? capacity : 0),
      mRangeLength(mCapacity) {}

bool ABuffer::setRange(size_t offset, size_t size) {
    // Subtracting avoids the wrap that offset + size could cause.
    if (offset > mCapacity || size > mCapacity - offset) {
        ALOGE("setRange(%zu, %zu) outside a capacity of %zu", offset, size, mCapacity);
        return false;
    }
    mRangeOffset = offset;
    mRangeLength = size;
    return true;
}

sp<ABuffer> ABuffer::CreateAsCopy(const void* data, size_t size) {
    sp<ABuffer> buffer = new ABuffer(size);
    if (size > 0 && data != nullptr) memcpy(buffer->data(), data, size);
    return buffer;
}

}  // namespace android
