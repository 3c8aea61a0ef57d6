// A reference-counted byte buffer with a valid range (offset, size) inside its capacity.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include <utils/RefBase.h>

namespace android {

class ABuffer : public RefBase {
public:
    // Owns |capacity| zeroed bytes; the range is the whole buffer.
    explicit ABuffer(size_t capacity);
    // Wraps memory the caller owns and keeps alive; the range is the whole buffer.
    ABuffer(void* data, size_t capacity);

    uint8_t* base() { return mData; }
    uint8_t* data() { return mData + mRangeOffset; }
    const uint8_t* data() const { return mData + mRangeOffset; }
    size_t capacity() const { return mCapacity; }
    size_t size() const { return mRangeLength; }
    size_t offset() const { return mRangeOffset; }

    // Sets the valid range; a range outside the capacity is refused (returns false, range kept).
    bool setRange(size_t offset, size_t size);

    // A new buffer owning a copy of the valid range.
    static sp<ABuffer> CreateAsCopy(const void* data, size_t size);

private:
    std::unique_ptr<uint8_t[]> mOwned;
    uint8_t* mData;
    size_t mCapacity;
    size_t mRangeOffset = 0;
    size_t mRangeLength;
};

}  // namespace android
