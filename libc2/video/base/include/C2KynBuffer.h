#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include <C2Buffer.h>
#include <cutils/native_handle.h>

namespace android {

// The buffer in which the encoder returns one encoded bitstream: one range of an output linear
// block. A null block or a block without a handle is a broken invariant and ends the process.
class C2KynBuffer : public C2Buffer {
public:
    C2KynBuffer(std::shared_ptr<C2LinearBlock> block, size_t offset, size_t size);
    ~C2KynBuffer() override = default;

private:
    static C2ConstLinearBlock Share(const std::shared_ptr<C2LinearBlock>& linearBlock,
                                    size_t offset, size_t size);
};

// A graphic buffer's platform metadata, from the Codec2 gralloc handle.
struct GrallocMetadata {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t stride = 0;
    uint32_t generation = 0;
    uint32_t producerSlot = 0;
    uint64_t usage = 0;
    uint64_t producerId = 0;
};

// Always C2_OK.
c2_status_t getGrallocMetadata(const native_handle* handle, GrallocMetadata& out);

// A graphic buffer's geometry and format from the buffer-metadata library.
struct GrmetaInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t stride = 0;
};

// C2_CORRUPTED when a query fails or gives a width, stride, height or format of 0; the fields
// read before stay set. For the block formats the stride follows the buffer's width alignment.
c2_status_t getGrmetaInfo(const native_handle* handle, GrmetaInfo& out);

}  // namespace android
