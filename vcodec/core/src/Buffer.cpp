/*
 * Ties a Buffer to the hooks of its BufferImpl: on construction a hook may fill it from the C2
 * object, and on destruction freeBuffer gets it unless it was released already.
 */
#include <vcodec/Buffer.h>

#include <vcodec/Config.h>
#include <vcodec/util/Memory.h>

namespace vcodec {

Buffer::Buffer() = default;

Buffer::Buffer(std::shared_ptr<C2Buffer> buffer, std::shared_ptr<BufferImpl> bufferImpl)
    : impl(std::move(bufferImpl)), c2Buffer(std::move(buffer)) {
    if (impl && impl->convertBuffer) impl->convertBuffer(c2Buffer, *this);
}

Buffer::Buffer(std::shared_ptr<C2LinearBlock> block, std::shared_ptr<BufferImpl> bufferImpl)
    : impl(std::move(bufferImpl)), c2LinearBlock(std::move(block)) {
    if (impl && impl->convertLinearBlock) impl->convertLinearBlock(c2LinearBlock, *this);
}

Buffer::~Buffer() {
    if (impl) {
        std::lock_guard<std::mutex> guard(impl->lock);
        // Runs with impl->lock held, so the hook must not lock it again.
        if (!impl->released && impl->freeBuffer) impl->freeBuffer(*this);
    }
}

}  // namespace vcodec
