/*
 * Attaches a list of batch pieces to a buffer as a Codec2 info, with one info type for input
 * buffers and another for output buffers; both entry points share one template.
 */
#include "C2KynVencFeatureBatch.h"

#include <C2Buffer.h>

namespace android {
namespace c2kynfeature {
namespace {

template <typename Info>
c2_status_t Attach(const std::shared_ptr<C2Buffer>& buffer,
                   const std::vector<C2KynBatchConfigStruct>& pieces) {
    // Checked before allocating, so a list that is too long leaves the buffer untouched. An empty
    // list is accepted.
    if (!buffer || pieces.size() > kMaxBatchPieces) return C2_BAD_VALUE;
    std::shared_ptr<Info> info = Info::AllocShared(pieces);
    if (!info) return C2_NO_MEMORY;
    return buffer->setInfo(info);
}

}  // namespace

c2_status_t attachInputBatchDescription(const std::shared_ptr<C2Buffer>& buffer,
                                        const std::vector<C2KynBatchConfigStruct>& pieces) {
    return Attach<C2KynVencInputBufferMetadataInfo>(buffer, pieces);
}

c2_status_t attachOutputBatchDescription(const std::shared_ptr<C2Buffer>& buffer,
                                         const std::vector<C2KynBatchConfigStruct>& pieces) {
    return Attach<C2KynVencOutputBufferMetadataInfo>(buffer, pieces);
}

}  // namespace c2kynfeature
}  // namespace android
