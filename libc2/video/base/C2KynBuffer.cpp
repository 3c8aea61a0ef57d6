// Wraps a range of a linear block as a C2Buffer and reads the geometry of a graphic buffer from
// its native handle. The constructor sends the block through Share, which checks the pointers
// before the base class receives the shared range. The two query functions keep no state and fill
// a caller's struct: one unwraps the Codec2 gralloc metadata, the other asks grmeta one attribute
// at a time and adjusts the stride for two formats.
#define LOG_TAG "C2KynBuffer"

#include "C2KynBuffer.h"

#include <string.h>

#include <C2AllocatorGralloc.h>
#include <grmeta/grmeta.h>
#include <log/log.h>

namespace android {
namespace {

constexpr uint32_t kFormatBlock = 0x7F000001;
constexpr uint32_t kFormatYv12Private = 0x32315679;  // 'yV12'
constexpr int kAttrWidth = 10;
constexpr int kAttrHeight = 11;
constexpr int kAttrStride = 12;
constexpr int kAttrFormat = 15;
constexpr int kAttrStatusRecord = 100;
constexpr size_t kStatusRecordSize = 64;
constexpr size_t kAlignWordOffset = 60;

}  // namespace

C2ConstLinearBlock C2KynBuffer::Share(const std::shared_ptr<C2LinearBlock>& linearBlock,
                                      size_t offset, size_t size) {
    // Both checks abort the process with a log message, so a null block or handle does not reach
    // share() below.
    if (linearBlock == nullptr) {
        __android_log_assert("(linearBlock == nullptr)", LOG_TAG, "%s: derefernce nullptr at %d",
                             "C2KynBuffer", __LINE__);
    }
    if (linearBlock->handle() == nullptr) {
        __android_log_assert("(linearBlock->handle() == nullptr)", LOG_TAG,
                             "%s: derefernce nullptr at %d", "C2KynBuffer", __LINE__);
    }
    return linearBlock->share(offset, size, C2Fence());
}

C2KynBuffer::C2KynBuffer(std::shared_ptr<C2LinearBlock> block, size_t offset, size_t size)
    : C2Buffer({Share(block, offset, size)}) {}

c2_status_t getGrallocMetadata(const native_handle* handle, GrallocMetadata& out) {
    _UnwrapNativeCodec2GrallocMetadata(handle, &out.width, &out.height, &out.format, &out.usage,
                                       &out.stride, &out.generation, &out.producerId,
                                       &out.producerSlot);
    return C2_OK;
}

c2_status_t getGrmetaInfo(const native_handle* handle, GrmetaInfo& out) {
    // The queries stop at the first failure with the earlier fields already overwritten, so use
    // out only after C2_OK.
    if (grmeta_query(handle, kAttrWidth, &out.width) != 0 || out.width == 0) {
        ALOGE("%s: failed to get buffer width (%d).", __func__, out.width);
        return C2_CORRUPTED;
    }
    if (grmeta_query(handle, kAttrStride, &out.stride) != 0 || out.stride == 0) {
        ALOGE("%s: failed to get buffer stride (%d).", __func__, out.stride);
        return C2_CORRUPTED;
    }
    if (grmeta_query(handle, kAttrHeight, &out.height) != 0 || out.height == 0) {
        ALOGE("%s: failed to get buffer height (%d).", __func__, out.height);
        return C2_CORRUPTED;
    }
    if (grmeta_query(handle, kAttrFormat, &out.format) != 0) {
        ALOGE("%s: failed to get buffer color format (%d).", __func__, out.format);
        return C2_CORRUPTED;
    }
    if (out.format == kFormatBlock || out.format == kFormatYv12Private) {
        uint8_t record[kStatusRecordSize];
        memset(record, 0, sizeof(record));
        if (grmeta_query(handle, kAttrStatusRecord, record) == 0) {
            uint32_t word;
            memcpy(&word, record + kAlignWordOffset, sizeof(word));
            const uint32_t a = (word >> 25) & 0x3F;
            // Rounds the width up to a multiple of 2 * a, for a power-of-two a: width 1080 with a
            // = 16 gives (1080 + 31) & ~31 = 1088. With a = 0 the queried stride stays.
            if (a != 0) out.stride = (out.width + 2 * a - 1) & (0u - 2 * a);
        } else {
            // Not fatal: the queried stride is kept and the call still succeeds.
            ALOGE("%s: failed to get gralloc alignment.", __func__);
        }
        return C2_OK;
    }
    if (out.format == 0) {
        ALOGE("%s: failed to get buffer color format (%d).", __func__, out.format);
        return C2_CORRUPTED;
    }
    return C2_OK;
}

}  // namespace android
