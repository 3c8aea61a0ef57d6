// Runs the extension's hook on the work and then looks for batch metadata on its first output
// buffer; without that metadata the output goes on unchanged. With it, each described range
// becomes a linear buffer over a sub-block of the coded block. The first replaces the work's
// output, and the others are handed to postFinish with a callback that fills in the extra work.
#define LOG_TAG "C2KynVenc"

// Post-processing of a finished work: after the extension's post-processing, an output that a
// feature described as several pieces is split; the first piece stays with the work and every
// further piece reaches the client as a work of its own.

#include <inttypes.h>

#include <algorithm>
#include <vector>

#include <C2Config.h>
#include <C2KynConfig.h>
#include <C2KynLog.h>

#include "C2KynVenc.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencTrace.h"

namespace android {

void C2KynVenc::postprocess(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& pool) {
    c2kynvenc::ScopedTrace trace(mSystrace, "postprocess");
    if (mPlatformExtImpl && mPlatformExtImpl->mPostprocess) {
        mPlatformExtImpl->mPostprocess(work, pool);
    }
    if (work->worklets.empty() || !work->worklets.front()) return;
    C2FrameData& output = work->worklets.front()->output;
    if (output.buffers.empty() || !output.buffers.front()) return;
    // A reference of its own keeps the coded buffer alive after output.buffers is cleared below,
    // while later pieces are still cut from its block.
    const std::shared_ptr<C2Buffer> coded = output.buffers.front();
    std::shared_ptr<const C2KynVencOutputBufferMetadataInfo> metadata;
    if (getBufferInfo(coded, metadata) != C2_OK) return;
    if (coded->data().type() != C2BufferData::LINEAR || coded->data().linearBlocks().empty()) {
        KLOGE("postprocess: the output described in pieces has no linear block");
        return;
    }
    const C2ConstLinearBlock block = coded->data().linearBlocks().front();
    const uint64_t frameIndex = output.ordinal.frameIndex.peeku();
    // batchSize is what the metadata claims and flexCount what it has room for; the smaller one
    // bounds the loop. A result of 0 leaves the output as it was.
    const size_t count = std::min<size_t>(metadata->m.batchSize, metadata->flexCount());

    for (size_t i = 0; i < count; ++i) {
        const C2KynBatchConfigStruct& element = metadata->m.batchConfig[i];
        KLOGD(2, "postprocess: timestamp %" PRIu64 ", offset %d, length %d", element.timestamp,
              (int)element.offset, (int)element.length);
        std::shared_ptr<C2Buffer> piece;
        // The sum is taken in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 with length
        // 0x20 would become 0x10 and pass the check.
        if (static_cast<uint64_t>(element.offset) + element.length > block.size()) {
            KLOGE("postprocess: piece at %u, %u bytes, passes the output of %u bytes",
                  element.offset, element.length, block.size());
        } else {
            piece = C2Buffer::CreateLinearBuffer(block.subBlock(element.offset, element.length));
        }
        if (i == 0) {
            // Without a first piece the work keeps its whole output, and no further pieces are
            // sent, since they would repeat data already in it.
            if (!piece) {
                KLOGE("postprocess: CreateLinearBuffer returns null.");
                return;
            }
            // The new buffer does not inherit the coded buffer's infos, so the picture type is
            // attached again. The presence of the info decides here; its value is not read.
            if (coded->hasInfo(C2StreamPictureTypeInfo::output::PARAM_TYPE)) {
                piece->setInfo(std::make_shared<C2StreamPictureTypeInfo::output>(
                        0u, C2Config::SYNC_FRAME));
            }
            output.buffers.clear();
            output.buffers.push_back(piece);
            continue;
        }
        const uint64_t timestamp = element.timestamp;
        // The callback owns copies of what it captures, so it does not depend on this work or on
        // the loop still being there when it runs.
        postFinish(
                frameIndex,
                [piece, frameIndex, timestamp](const std::unique_ptr<C2Work>& extra) {
                    if (extra->worklets.empty() || !extra->worklets.front()) return;
                    C2FrameData& out = extra->worklets.front()->output;
                    out.flags = static_cast<C2FrameData::flags_t>(0);
                    out.buffers.clear();
                    // A piece that passed the block's end or could not be created still yields a
                    // work, with its timestamp but without a buffer.
                    if (piece) out.buffers.push_back(piece);
                    extra->workletsProcessed = 1;
                    out.ordinal.timestamp = timestamp;
                    out.ordinal.frameIndex = frameIndex;
                    out.ordinal.customOrdinal = timestamp;
                    extra->input.ordinal = out.ordinal;
                },
                nullptr, true);
    }
}

}  // namespace android
