// Carries output blocks from the buffer manager to the engine and on into a client's work. A block
// is wrapped with its manager id as the buffer index. The filled buffer comes back through the
// output callback, where the timestamp finds the stash entry and the index finds the block again.
// The callback then either gives the block back unused or has a closure built that fills the work,
// which goes to finish(). Stash entries are handled under the work stash's recursive lock, while
// mBufferManager is read under its own lock.
#define LOG_TAG "C2KynVenc"

// The engine's buffer callbacks and the finishing of works: inputs the engine is done with let
// the client's pictures go, coded outputs finish their works, and output blocks are lent from
// the buffer manager.

#include <inttypes.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <C2Config.h>
#include <C2KynBuffer.h>
#include <C2KynBufferManager.h>
#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <C2KynReflectedParamUpdater.h>
#include <vcodec/Buffer.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVenc.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencInterface.h"
#include "C2KynVencTrace.h"

namespace android {
namespace {

constexpr uint32_t kHybridEmptyLength = 0xFFFFFFFF;
constexpr int kOutputBlockCount = 12;

uint32_t UsedLength(const vcodec::Buffer& buffer) {
    return buffer.planes.empty() ? 0 : buffer.planes[0].length;
}

// All the given bits must be set, not just one: state 1 tested against bits 3 gives false.
bool HasState(const vcodec::Buffer& buffer, uint32_t bits) { return (buffer.state & bits) == bits; }

// The work's output with no flags and no buffers, ready to be filled; a work without a worklet
// cannot carry one and goes back as corrupted.
C2FrameData* ClearedOutput(const std::unique_ptr<C2Work>& work) {
    if (work->worklets.empty() || !work->worklets.front()) {
        work->result = C2_CORRUPTED;
        work->workletsProcessed = 1;
        return nullptr;
    }
    C2FrameData& out = work->worklets.front()->output;
    out.flags = static_cast<C2FrameData::flags_t>(0);
    out.buffers.clear();
    return &out;
}

}  // namespace

// The token is shared by the entries of one work, so its use count tells how many still need the
// input: with three entries it goes 3, 2, 1, and the third call clears the client's buffers. A
// second call for the same entry finds no token and does nothing, so the input and the output
// callback may both call it. The caller holds the stash lock, which keeps the count test and the
// reset together.
void C2KynVenc::releaseInput_l(WorkStash::Entry& entry) {
    if (!entry.token || !entry.input) return;
    // The last entry of a work lets the client's picture go before the work completes.
    if (!entry.input->buffers.empty() && entry.token.use_count() == 1) {
        entry.input->buffers.clear();
    }
    entry.token.reset();
}

// The index is the block id that GetAvailableOutputBuffer stored in the buffer. The lock is not
// recursive, so callers must not hold it already.
void C2KynVenc::handBack(uint32_t index) {
    std::lock_guard<std::mutex> guard(mBufferManagerLock);
    if (mBufferManager) mBufferManager->returnUnusedBuffer(static_cast<int>(index));
}

void C2KynVenc::NotifyInputBufferReady(std::shared_ptr<vcodec::Buffer> buffer) {
    c2kynvenc::ScopedTrace trace(mSystrace, "NotifyInputBufferReady");
    if (!buffer) return;
    KLOGD(2, "NotifyInputBufferReady: seq %" PRIu64 ", index %u, ts %" PRIu64 ", state %x\n",
          buffer->sequence, buffer->index, buffer->timestamp, buffer->state);
    std::lock_guard<std::recursive_mutex> guard(mWorkStash.lock());
    std::shared_ptr<WorkStash::Entry> entry = mWorkStash.front(buffer->timestamp);
    // An output that came first has popped the entry and already released its input, so there is
    // nothing left to do.
    if (!entry) {
        KLOGD(2, "Output buffer returned ahead of input buffer: %" PRIu64, buffer->timestamp);
        return;
    }
    releaseInput_l(*entry);
}

// Sorts an engine output into three outcomes: the block goes back and no work is finished, the
// work is finished empty, or finishWork attaches the data. Past the null check, a path that does
// not reach finishWork must hand the block back, or the manager would have one block fewer to
// lend.
void C2KynVenc::NotifyOutputBufferReady(std::shared_ptr<vcodec::Buffer> buffer) {
    c2kynvenc::ScopedTrace trace(mSystrace, "NotifyOutputBufferReady");
    if (!buffer) return;
    const uint32_t length = UsedLength(*buffer);
    KLOGD(2,
          "NotifyOutputBufferReady: seq %" PRIu64 ", index %u, ts %" PRIu64
          ", state %x, length %d\n",
          buffer->sequence, buffer->index, buffer->timestamp, buffer->state, (int)length);
    if (!HasState(*buffer, vcodec::BUFFER_STATE_FILLED)) {
        KLOGD(2, "buffer not ready.");
        handBack(buffer->index);
        return;
    }
    const bool eos = HasState(*buffer, vcodec::BUFFER_STATE_EOS);
    std::lock_guard<std::recursive_mutex> guard(mWorkStash.lock());
    std::shared_ptr<WorkStash::Entry> entry;
    if (HasState(*buffer, vcodec::BUFFER_STATE_CODEC_CONFIG)) {
        if (length == 0) {
            KLOGD_ANY("CSD buffer is empty.");
            handBack(buffer->index);
            return;
        }
        // The entry stays for the picture that follows.
        entry = mWorkStash.front(buffer->timestamp);
    } else {
        if (!eos && length == kHybridEmptyLength) {
            KLOGD_ANY("Hybrid enc buffer is empty.");
            handBack(buffer->index);
            return;
        }
        entry = mWorkStash.popFront(buffer->timestamp);
    }
    if (!entry) {
        KLOGE("Unknown output workId: %" PRIu64, buffer->timestamp);
        handBack(buffer->index);
        return;
    }
    releaseInput_l(*entry);
    // An empty output still has to complete its work, or the client would wait for it. With end of
    // stream the length does not matter: finishWork runs so that the flag reaches the client.
    if (!eos && length == 0) {
        KLOGD(2, "output length is 0; return output as unused.");
        handBack(buffer->index);
        if (!entry->dummy) {
            finishEmptyWork(entry->frameIndex);
        } else {
            KLOGD(2, "workId: %" PRIu64 " is for dummy work; do nothing", buffer->timestamp);
        }
    } else {
        finishWork(entry->frameIndex, buffer, entry->dummy);
    }
    if (entry->syncEos) {
        KLOGD(2,
              "DymmyEOS: %d ts: %" PRIu64 " frameIndex: %" PRIu64 " is for dummy work; do nothing",
              (int)entry->syncEos, buffer->timestamp, entry->frameIndex);
        releaseSyncEos();
    }
}

uint32_t C2KynVenc::outputBlockSize() {
    // After the start the engine's store holds the size its driver asks for.
    if (mEncoderInited) {
        const uint32_t driverSize =
                *mIntf->mConfig->getValue<uint32_t>(vcodec::keys::kOutputMaxSize);
        if (driverSize != 0) return driverSize;
    }
    return getSuggestedOutputSize();
}

// Once a fetch has been tried, a null return with err at C2_OK means no block is free yet, and
// notify, passed to the manager, is the way to hear of one; other err values are failures.
std::shared_ptr<vcodec::Buffer> C2KynVenc::GetAvailableOutputBuffer(std::function<void()> notify,
                                                                    uint32_t /*size*/, int& err) {
    c2kynvenc::ScopedTrace trace(mSystrace, "GetAvailableOutputBuffer");
    // A copy of the pointer keeps the manager alive while the fetch runs outside the lock.
    std::shared_ptr<C2KynBufferManager> manager;
    {
        std::lock_guard<std::mutex> guard(mBufferManagerLock);
        manager = mBufferManager;
    }
    if (!manager) {
        KLOGE("mBufferManager not inited.");
        return nullptr;
    }
    if (!manager->isReady()) {
        mOutputBufferSize = outputBlockSize();
        uint64_t usage = 0;
        {
            std::unique_lock<std::mutex> lock = mIntf->lock();
            usage = mIntf->mOutputBufferAllocConfig->usage;
        }
        manager->setBuffersParams(mOutputBufferSize, kOutputBlockCount, C2MemoryUsage(usage));
    }
    std::shared_ptr<C2LinearBlock> block;
    int blockId = -1;
    const c2_status_t status = manager->fetchLinearBlock(&block, &blockId, std::move(notify));
    err = status;
    if (status != C2_OK) {
        KLOGE("fetch linear block err = %d", status);
        return nullptr;
    }
    if (!block) {
        KLOGD(2, "No available output buffer, waiting for callback.");
        return nullptr;
    }
    auto buffer = std::make_shared<vcodec::Buffer>(block, mBufferimpl);
    buffer->sequence = 0;
    // This id is the link back to the block: the output callback and finishWork find or return it
    // by this number.
    buffer->index = static_cast<uint32_t>(blockId);
    int fd = -1;
    if (!buffer->planes.empty()) {
        if (auto dma = std::dynamic_pointer_cast<vcodec::Dma>(buffer->planes[0].memory)) {
            fd = dma->fd;
        }
    }
    KLOGD(2, "Allocated output buffer fd %d, blockId %d, seq %" PRIu64, fd, blockId,
          buffer->sequence);
    return buffer;
}

// Finds the block by index, decides how the output is presented, then leaves the writing of the
// work to a closure passed to finish(). A key frame gets picture type info, readable codec
// configuration turns into init data, and protected configuration is passed on as a buffer flagged
// as such.
void C2KynVenc::finishWork(uint64_t frameIndex, std::shared_ptr<vcodec::Buffer> buffer,
                           bool isDummy) {
    c2kynvenc::ScopedTrace trace(mSystrace, "finishWork");
    const uint32_t index = buffer->index;
    std::shared_ptr<C2LinearBlock> block;
    {
        std::shared_ptr<C2KynBufferManager> manager;
        {
            std::lock_guard<std::mutex> guard(mBufferManagerLock);
            manager = mBufferManager;
        }
        if (!manager || manager->findBufferById(block, static_cast<int>(index)) != C2_OK) {
            block.reset();
        }
    }
    if (!block) {
        // Nothing to wrap: the work is still finished, without this output.
        KLOGE("block not found, index %d", (int)index);
        if (isDummy) return;
    }

    // The engine cannot have written past the block.
    const uint32_t length =
            block ? static_cast<uint32_t>(std::min<uint64_t>(UsedLength(*buffer), block->size()))
                  : 0;
    // Stays null without a block. Otherwise it covers the bytes from 0 to the clamped length: 5000
    // reported in a block of 4096 gives 4096.
    std::shared_ptr<C2Buffer> output;
    if (block) output = std::make_shared<C2KynBuffer>(block, 0, length);

    const bool codecConfig = HasState(*buffer, vcodec::BUFFER_STATE_CODEC_CONFIG);
    // A secure component's output is protected memory, which the CPU must not read: its codec
    // configuration cannot become init data and goes to the client as a work of its own.
    const bool protectedConfig =
            codecConfig && output && mPlatformExtImpl && mPlatformExtImpl->isSecure();
    const bool alone = isDummy || protectedConfig;
    auto csd = std::make_shared<std::vector<uint8_t>>();
    uint32_t processed = 1;
    if (!codecConfig) {
        if (output && HasState(*buffer, vcodec::BUFFER_STATE_KEY_FRAME)) {
            KLOGD(1, "IDR frame produced");
            output->setInfo(
                    std::make_shared<C2StreamPictureTypeInfo::output>(0u, C2Config::SYNC_FRAME));
        }
    } else if (protectedConfig) {
        KLOGD(1, "protected CSD produced");
    } else {
        // With 0 the client's work stays open, and the picture that follows completes it with 1. A
        // dummy's configuration stands alone and completes at once.
        processed = isDummy ? 1 : 0;
        if (output) {
            C2ReadView view = output->data().linearBlocks().front().map().get();
            if (view.error() != C2_OK) {
                KLOGE("read view map failed %d", view.error());
            } else {
                // The bytes are copied out now, since the block goes back to the manager at the
                // end of this method.
                csd->assign(view.data(), view.data() + std::min<uint32_t>(view.capacity(), length));
            }
        }
    }
    if (output && mDumpOutput && mPlatformExtImpl) {
        mPlatformExtImpl->dumpLinearBuffer(output->data().linearBlocks().front(), mDumpOutputName,
                                           length);
    }
    KLOGD(2, "finishWork, frameIndex %" PRIu64, frameIndex);

    const uint64_t timestamp = buffer->timestamp;
    const bool eos = HasState(*buffer, vcodec::BUFFER_STATE_FILLED | vcodec::BUFFER_STATE_EOS);
    std::shared_ptr<ReflectedParamUpdater> updater = mParamUpdater;
    FillWork fill = [this, frameIndex, output, csd, processed, alone, protectedConfig, timestamp,
                     eos, updater](const std::unique_ptr<C2Work>& work) {
        C2FrameData* cleared = ClearedOutput(work);
        if (!cleared) return;
        C2FrameData& out = *cleared;
        // Codec configuration does not complete its work: the stash keeps the work's entry for
        // the picture that follows.
        work->workletsProcessed = processed;
        // A work that stands alone has no client ordinal to copy, so one is built from the
        // timestamp and frame index, and the input side is made to match.
        if (alone) {
            out.ordinal.timestamp = timestamp;
            out.ordinal.frameIndex = frameIndex;
            out.ordinal.customOrdinal = timestamp;
            work->input.ordinal = out.ordinal;
        } else {
            out.ordinal = work->input.ordinal;
        }
        if (eos) {
            KLOGD(1, "EOS frame produced");
            out.flags = C2FrameData::FLAG_END_OF_STREAM;
        }
        if (protectedConfig) {
            // Added with an or, so an end of stream set just above is kept.
            out.flags =
                    static_cast<C2FrameData::flags_t>(out.flags | C2FrameData::FLAG_CODEC_CONFIG);
        }
        if (!csd->empty()) {
            std::unique_ptr<C2StreamInitDataInfo::output> init =
                    C2StreamInitDataInfo::output::AllocUnique(csd->size(), 0u);
            memcpy(init->m.value, csd->data(), csd->size());
            if (mLogLevel >= 2) {
                std::shared_ptr<ReflectedParamUpdater::Dict> dict =
                        updater->getDebugParams({init.get()});
                KLOGD(2, "CSD is %s", dict ? dict->debugString(0).c_str() : "");
            }
            out.configUpdate.push_back(std::move(init));
            KLOGD(1, "CSD produced");
        }
        // Headers read into init data are not handed on again as an output buffer: in a work
        // of its own (a batch's first sub-frame) the client would take them for a picture.
        if (output && csd->empty()) out.buffers.push_back(output);
    };
    OnFinished onFinished = [this, index, hasBlock = static_cast<bool>(block)](
                                    c2_status_t status, uint64_t finishedIndex) {
        if (hasBlock) handBack(index);
        KLOGD(1, "onError: index %d, frameIndex %" PRIu64 ", err %d", (int)index, finishedIndex,
              status);
    };
    finish(frameIndex, std::move(fill), std::move(onFinished), output, alone);
    // The manager is looked up again under the lock, because it may have gone while finish() ran.
    // This block carried output, so it goes back as finished rather than unused.
    if (block) {
        std::lock_guard<std::mutex> guard(mBufferManagerLock);
        if (mBufferManager) mBufferManager->returnFinishBuffer(static_cast<int>(index));
    }
}

// Completes a work whose output had no data, keeping the client's ordinal so that it can match the
// answer to its input.
void C2KynVenc::finishEmptyWork(uint64_t frameIndex) {
    c2kynvenc::ScopedTrace trace(mSystrace, "finishEmptyWork");
    KLOGD(2, "finishEmptyWork, frameIndex %" PRIu64, frameIndex);
    finish(frameIndex, [](const std::unique_ptr<C2Work>& work) {
        C2FrameData* cleared = ClearedOutput(work);
        if (!cleared) return;
        C2FrameData& out = *cleared;
        out.ordinal = work->input.ordinal;
        work->workletsProcessed = 1;
    });
}

// Overwrites the input flags with the sync marker and reports no worklet processed, so the work
// does not count as completed. The worklet output is optional here: without one, just the flags
// and the count are set.
void C2KynVenc::setSyncEos(const std::unique_ptr<C2Work>& work) {
    work->input.flags = static_cast<C2FrameData::flags_t>(kSyncEosFlag);
    if (!work->worklets.empty() && work->worklets.front()) {
        C2FrameData& out = work->worklets.front()->output;
        out.buffers.clear();
        out.ordinal = work->input.ordinal;
    }
    work->workletsProcessed = 0;
}

}  // namespace android
