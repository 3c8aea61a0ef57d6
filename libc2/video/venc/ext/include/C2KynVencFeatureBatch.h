#pragma once

// Batch descriptions: the pieces of one buffer (pictures of a batched input, bitstream pieces of
// an output) as an info on that buffer. An input description makes the encoder enqueue one codec
// buffer per piece; an output description makes its post-processing split the output.

#include <stdint.h>

#include <memory>
#include <vector>

#include <C2.h>
#include <C2KynConfig.h>

class C2Buffer;

namespace android {
namespace c2kynfeature {

// Most pieces a description may hold.
constexpr uint32_t kMaxBatchPieces = 0x0FFFFFFE;

// Attach |pieces| to |buffer| as its input (C2KynVencInputBufferMetadataInfo) or output
// (C2KynVencOutputBufferMetadataInfo) description, replacing one attached before. Nothing is
// attached above kMaxBatchPieces pieces (C2_BAD_VALUE) or without a buffer (C2_BAD_VALUE).
c2_status_t attachInputBatchDescription(const std::shared_ptr<C2Buffer>& buffer,
                                        const std::vector<C2KynBatchConfigStruct>& pieces);
c2_status_t attachOutputBatchDescription(const std::shared_ptr<C2Buffer>& buffer,
                                         const std::vector<C2KynBatchConfigStruct>& pieces);

}  // namespace c2kynfeature
}  // namespace android
