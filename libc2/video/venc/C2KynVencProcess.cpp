// Turns one work into engine buffers, one for a plain picture or one per sub-frame of a batch, and
// queues them. Settings are written first, then the buffers are built and checked, then the work
// is stashed, and only after that does the engine see a buffer, because its answer has to find the
// stash entry. A work with nothing for the engine is answered on the spot. The end-of-stream and
// input-seen flags carry over from one work to the next.
#define LOG_TAG "C2KynVenc"

// Processing of a work on the main loop: the run-time settings go into the engine's store, the
// work is stashed under its picture's timestamp and the picture is handed to the engine, which
// answers later through the buffer callbacks. Never waits for the engine.

#include <inttypes.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <vector>

#include <C2Config.h>
#include <C2KynBufferManager.h>
#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <C2KynReflectedParamUpdater.h>
#include <vcodec/Buffer.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/VCodec.h>

#include "C2KynVenc.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencInterface.h"
#include "C2KynVencTrace.h"

namespace android {
namespace {

using namespace vcodec::keys;

// Output buffer usage requested by makeBufferManager when the first picture needs no cache sync.
constexpr uint64_t kCameraRecordUsage = 0x20004;

// The block is written only on success; the callers rely on the result and not on the block's
// contents.
bool FirstGraphicBlock(const std::shared_ptr<C2Buffer>& buffer, C2ConstGraphicBlock* block) {
    if (!buffer || buffer->data().type() != C2BufferData::GRAPHIC ||
        buffer->data().graphicBlocks().empty()) {
        return false;
    }
    *block = buffer->data().graphicBlocks().front();
    return true;
}

// The byte length of the memory behind a buffer's first plane, or -1 without one.
int64_t PlaneMemoryLength(const vcodec::Buffer& buffer) {
    // The -1 for unknown differs from a known length of 0: the batch check in process skips only
    // the former, while checkPictureSize skips both.
    if (buffer.planes.empty() || !buffer.planes[0].memory) return -1;
    return buffer.planes[0].memory->length(-1);
}

// Truncated toward zero and held to the range of int32_t.
int32_t TruncateToInt32(double value) {
    // NaN is handled first because it fails both comparisons below, and converting it to an
    // integer is undefined. Otherwise 29.97 gives 29, -2.7 gives -2 and 1e12 gives INT32_MAX.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Picks the formats for which checkPictureSize counts one and a half bytes per pixel. For other
// formats the needed size stays 0 and the check passes.
bool IsYuv420(uint32_t format) {
    return format == 0x32315659 /* YV12 */ || format == 0x32315669 /* I420 */ ||
           format == 0x1000 /* NV12 */ || format == 0x11 /* NV21 */;
}

}  // namespace

// Refuses a picture whose memory is shorter than its cropped size requires. process calls it for
// plain pictures; sub-frames of a batch are checked against their own offset and length instead.
c2_status_t C2KynVenc::checkPictureSize(const vcodec::Buffer& buffer) {
    const int64_t memory = PlaneMemoryLength(buffer);
    if (memory <= 0) return C2_OK;  // nothing known to check against
    uint64_t needed = 0;
    {
        std::unique_lock<std::mutex> lock = mIntf->lock();
        vcodec::Config& config = *mIntf->mConfig;
        const uint32_t engineFormat = *config.getValue<uint32_t>(kRawPixelFormat);
        const auto& toPlatform = mIntf->mCapabilities->queryFormatTypeByIndex;
        const uint32_t format = toPlatform ? toPlatform(engineFormat) : vcodec::kNoEntry;
        if (IsYuv420(format)) {
            // Widened before multiplying so that large sizes do not overflow. A crop of 1920x1080
            // needs 1920 * 1080 * 3 / 2 = 3110400 bytes.
            needed = static_cast<uint64_t>(*config.getValue<uint32_t>({kRawCrop, "width"})) *
                     *config.getValue<uint32_t>({kRawCrop, "height"}) * 3 / 2;
        }
    }
    if (static_cast<uint64_t>(memory) < needed) {
        KLOGE("process: a picture of %" PRId64 " bytes is smaller than the %" PRIu64
              " bytes the engine reads",
              memory, needed);
        return C2_BAD_VALUE;
    }
    return C2_OK;
}

// Called for each work that has a worklet, but only the call that finds no manager gets past the
// lock. The usage request below is therefore decided once per manager, from the picture of the
// work that created it.
void C2KynVenc::makeBufferManager(const std::shared_ptr<C2BlockPool>& pool,
                                  const std::shared_ptr<C2Buffer>& picture) {
    {
        std::lock_guard<std::mutex> guard(mBufferManagerLock);
        if (mBufferManager) return;
        mBufferManager = std::make_shared<C2KynBufferManager>(pool);
        mBufferManager->setProfiler(mProfiler);
    }
    KLOGD(1, "mBufferManager created.");
    C2ConstGraphicBlock block(nullptr, C2Rect(), C2Fence());
    // Without an extension or a graphic picture there is nothing to judge by, so the usage stays
    // as configured.
    if (!mPlatformExtImpl || !FirstGraphicBlock(picture, &block) ||
        mPlatformExtImpl->isBufferCacheSyncNeeded(block)) {
        return;
    }
    C2PortKynBufferAllocParamSetting usage;
    usage.usage = kCameraRecordUsage;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (mIntf->config({&usage}, C2_MAY_BLOCK, &failures) == C2_OK) {
        KLOGD(1, "Using mm_heap for for camera record output buffer.");
    } else {
        KLOGE("Cannot set output buffer usage for camera recording.");
    }
}

// Copies the client's current settings into the engine's store before each picture. One-shot
// requests, the sync frame and the reference frame update, are cleared once written, or they would
// be repeated for the next work.
void C2KynVenc::writeRuntimeConfig() {
    uint32_t requestSync = 0;
    {
        std::unique_lock<std::mutex> lock = mIntf->lock();
        IntfImpl& intf = *mIntf;
        vcodec::Config& config = *intf.mConfig;
        requestSync = intf.mRequestSync->value;
        if (requestSync != 0) config.setValue<uint32_t>(kCodingRequestSyncFrame, requestSync, true);
        // Either a mode or a positive period turns the setting on. With neither, the key is not
        // written and the store keeps its earlier value.
        if (intf.mIntraRefresh->mode != 0 || intf.mIntraRefresh->period > 0.0f) {
            config.setValue<int32_t>(kCodingIntraRefresh,
                                     TruncateToInt32(intf.mIntraRefresh->period));
        }
        config.setValue<uint32_t>(kCodingSyncFrameInterval, syncFrameInterval_l());
        config.setValue<uint32_t>(kCodedBitrate, intf.mBitrate->value);

        const int32_t maxQp = intf.mDynamicQpbound->max;
        const int32_t currentMaxQp = *config.getValue<int32_t>(kVencMaxQp);
        // -1 stands for a bound the client has not set. Values equal to the stored one are
        // skipped, so the store is written only on a real change; the minimum and the delta below
        // follow the same rule.
        if (maxQp != -1 && maxQp != currentMaxQp) {
            KLOGD(1, "current maxQp = %d, setting %d", currentMaxQp, maxQp);
            config.setValue<int32_t>(kVencMaxQp, maxQp);
        }
        const int32_t minQp = intf.mDynamicQpbound->min;
        if (minQp != -1 && minQp != *config.getValue<int32_t>(kVencMinQp)) {
            config.setValue<int32_t>(kVencMinQp, minQp);
        }
        const int32_t qpDelta = intf.mQpdelta->value;
        if (qpDelta != -1 && qpDelta != *config.getValue<int32_t>(kVencIpQpDelta)) {
            config.setValue<int32_t>(kVencIpQpDelta, qpDelta);
        }
        updateVuiParams(intf.mConfig);
        C2StreamKynVencDynamicRefpTuning& refp = *intf.mDynamicRefp;
        if (refp.update == 1) {
            KLOGD(2, "set dynamicrefpinfo update=%u refp-type=%u refp-value=%x", refp.update,
                  refp.refpType, refp.refpValue);
            config.setValue<uint32_t>({kVencDynamicRefpFrame, "refp-type"}, refp.refpType);
            config.setValue<uint32_t>({kVencDynamicRefpFrame, "refp-value"}, refp.refpValue);
            // Cleared directly in the parameter while the lock is still held, so the update is
            // written once.
            refp.update = 0;
        }
        if (mLogLevel >= 2) {
            std::shared_ptr<ReflectedParamUpdater::Dict> dict = mParamUpdater->getDebugParams(
                    {intf.mRequestSync.get(), intf.mFrameRate.get(), intf.mIntraRefresh.get(),
                     intf.mSyncFramePeriod.get(), intf.mBitrate.get()});
            if (dict) KLOGD(2, "Runtime config is %s", dict->debugString(0).c_str());
        }
    }
    // The request is reset through config, after the lock above has been released. The local copy
    // remembers whether there was one.
    if (requestSync != 0) {
        C2StreamRequestSyncFrameTuning::output consumed(0u, C2_FALSE);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        mIntf->config({&consumed}, C2_MAY_BLOCK, &failures);
        KLOGD(1, "sync frame requested.");
    }
}

// Estimates the rate from the average distance between the oldest kept timestamp and the new one.
// Returns -1 when there is no earlier timestamp or when time has not moved forward.
int32_t C2KynVenc::adjustFramerate(uint64_t timestamp) {
    // Taken before the new timestamp is added, so it equals the number of intervals. For 0, 33333
    // and 66666 the count is 2, the span 66666, the interval 33333 and the result 30.
    const size_t count = mTimestamps.size();
    mTimestamps.push_back(timestamp);
    int32_t fps = -1;
    if (count != 0) {
        const uint64_t head = mTimestamps.front();
        KLOGD(2, "adjustFramerate: head: %" PRIu64 " current:%" PRIu64 "\n", head, timestamp);
        // The difference is read as a signed 32-bit number, so a timestamp behind the head gives a
        // negative span and thus -1 instead of a huge unsigned distance.
        const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(timestamp - head));
        if (span >= 1) {
            const float interval = static_cast<float>(span) / static_cast<float>(count);
            fps = static_cast<int32_t>(static_cast<double>(1000000.0f / interval) + 0.5);
        }
    }
    // Dropping the oldest entry once the window is full lets the estimate follow a changing rate,
    // and bounds the list.
    if (count >= mTimestampWindow) mTimestamps.pop_front();
    return fps;
}

void C2KynVenc::correctFramerate(int32_t fps) {
    // Filters out -1 and 0, which mean that nothing was measured, and estimates above 60, which
    // leave the configured rate in place.
    if (fps < 1 || fps > 60) return;
    // process calls this with the work stash locked, so the order is stash first, interface
    // second. Taking them the other way round elsewhere could deadlock.
    std::unique_lock<std::mutex> lock = mIntf->lock();
    const int32_t current = *mIntf->mConfig->getValue<int32_t>(kCodedFrameRate);
    if (current == fps) return;
    KLOGD(2, "process: fps should be adjusted from %d to %d\n", current, fps);
    mIntf->mConfig->setValue<int32_t>(kCodedFrameRate, fps);
}

void C2KynVenc::dumpConvertedInput(const std::shared_ptr<C2Buffer>& picture) {
    C2ConstGraphicBlock block(nullptr, C2Rect(), C2Fence());
    if (!mDumpInputCc || !mPlatformExtImpl || !FirstGraphicBlock(picture, &block)) return;
    C2PictureSizeStruct aligned;
    uint32_t format = 0;
    {
        std::unique_lock<std::mutex> lock = mIntf->lock();
        // A rotated picture has the output's dimensions, so the source size would describe it
        // wrongly.
        aligned = mIntf->mRotation->value != 0
                          ? alignedSize(mIntf->mOutputSize->width, mIntf->mOutputSize->height)
                          : alignedSize(mIntf->mSize->width, mIntf->mSize->height);
        format = mIntf->mPixelFormat->value;
    }
    std::shared_ptr<const C2KynColorConvertConfigInfo> info;
    // The format attached in preprocess describes this very picture and takes precedence over the
    // interface's setting.
    if (getBufferInfo(picture, info) == C2_OK) format = info->pixelFormat;
    mPlatformExtImpl->dumpGraphicBuffer(block, mDumpInputCcName, format, aligned.width,
                                        aligned.height);
}

// Builds a new engine buffer around the picture. A batch calls it once per sub-frame, so that each
// can carry its own offset and timestamp.
std::shared_ptr<vcodec::Buffer> C2KynVenc::makeInputBuffer(
        const std::shared_ptr<C2Buffer>& picture) {
    auto buffer = std::make_shared<vcodec::Buffer>(picture, mBufferimpl);
    C2ConstGraphicBlock block(nullptr, C2Rect(), C2Fence());
    if (mPlatformExtImpl && FirstGraphicBlock(picture, &block)) {
        buffer->cacheSync = mPlatformExtImpl->isBufferCacheSyncNeeded(block);
    }
    return buffer;
}

// A failed work is not dropped: it loses its picture and then follows the path of a work without
// one, so that it is still answered and its end of stream still takes effect.
void C2KynVenc::process(const std::unique_ptr<C2Work>& work,
                        const std::shared_ptr<C2BlockPool>& pool) {
    c2kynvenc::ScopedTrace trace(mSystrace, "process");
    // The extension's pre-processing may have failed the work (a picture it could not convert).
    c2_status_t failure = work->result;
    // The result is cleared after being saved, and set again below only if the work turns out not
    // to be encodable.
    work->result = C2_OK;
    work->workletsProcessed = 0;
    if (work->worklets.empty() || !work->worklets.front()) {
        KLOGE("process: work #%" PRIu64 " has no worklet", work->input.ordinal.frameIndex.peeku());
        work->result = C2_BAD_VALUE;
        work->workletsProcessed = 1;
        return;
    }
    work->worklets.front()->output.flags = work->input.flags;

    std::vector<std::shared_ptr<C2Buffer>>& inputs = work->input.buffers;
    // When the extension has appended a converted picture, that one is encoded in place of the
    // client's.
    const bool converted = inputs.size() >= 2 && inputs[1];
    std::shared_ptr<C2Buffer> picture = converted        ? inputs[1]
                                        : inputs.empty() ? nullptr
                                                         : inputs[0];

    makeBufferManager(pool, picture);
    writeRuntimeConfig();

    const uint32_t flags = static_cast<uint32_t>(work->input.flags);
    const bool syncEos = (flags & kSyncEosFlag) != 0;
    if (flags & C2FrameData::FLAG_END_OF_STREAM) {
        mSawInputEOS = true;
        KLOGD(1, "mSawInputEOS was set.");
    }
    // Both kinds of end of stream mark the engine's last buffer in the same way; syncEos is also
    // recorded in the stash entry.
    if (syncEos) {
        mSawInputEOS = true;
        KLOGD(1, "isSyncEOS was set.");
    }
    const uint64_t frameIndex = work->input.ordinal.frameIndex.peeku();
    const uint64_t timestamp = work->input.ordinal.timestamp.peeku();

    // Sub-frames of a batched picture: at most as many as the info really holds.
    std::vector<C2KynBatchConfigStruct> batch;
    bool batched = false;
    if (failure == C2_OK && picture && !inputs.empty()) {
        std::shared_ptr<const C2KynVencInputBufferMetadataInfo> metadata;
        // The batch description is read from the client's own buffer, even when the converted
        // picture is the one being encoded.
        if (getBufferInfo(inputs[0], metadata) == C2_OK) {
            batched = true;
            const size_t count = std::min<size_t>(metadata->m.batchSize, metadata->flexCount());
            batch.assign(metadata->m.batchConfig, metadata->m.batchConfig + count);
            if (batch.empty()) {
                KLOGE("process: work #%" PRIu64 " is a batch without pictures", frameIndex);
                failure = C2_BAD_VALUE;
            }
        }
    }

    C2ConstGraphicBlock pictureBlock(nullptr, C2Rect(), C2Fence());
    if (failure == C2_OK && picture && !FirstGraphicBlock(picture, &pictureBlock)) {
        KLOGE("process: work #%" PRIu64 " holds no picture", frameIndex);
        failure = C2_BAD_VALUE;
    }
    // The engine buffers, built before anything is stashed so that a bad batch fails whole.
    std::vector<std::shared_ptr<vcodec::Buffer>> buffers;
    if (failure == C2_OK && picture) {
        if (!batched) {
            buffers.push_back(makeInputBuffer(picture));
            buffers.back()->timestamp = timestamp;
            // The buffer is already in the list at this point; the failure branch below clears the
            // list again.
            failure = checkPictureSize(*buffers.back());
        }
        for (const C2KynBatchConfigStruct& element : batch) {
            std::shared_ptr<vcodec::Buffer> buffer = makeInputBuffer(picture);
            const int64_t memory = PlaneMemoryLength(*buffer);
            // Compared in 64 bits, as offset plus length may exceed 32. A length of -1 means the
            // memory is unknown and skips the check.
            if (memory >= 0 && static_cast<uint64_t>(element.offset) + element.length >
                                       static_cast<uint64_t>(memory)) {
                KLOGE("process: work #%" PRIu64
                      " sub-frame at %u, %u bytes, passes its "
                      "buffer of %" PRId64 " bytes",
                      frameIndex, element.offset, element.length, memory);
                failure = C2_BAD_VALUE;
                break;
            }
            // The sub-frames lie one after another in the same memory, and the offset tells the
            // engine where this one starts.
            if (!buffer->planes.empty()) buffer->planes[0].offset = element.offset;
            buffer->timestamp = element.timestamp;
            buffers.push_back(buffer);
        }
    }
    if (failure != C2_OK) {
        // Never encoded: the work goes back with the failure; an end of stream it carries still
        // ends the stream.
        KLOGE("process: work #%" PRIu64 " not encoded: %s (%d)", frameIndex,
              asString(failure, "??"), failure);
        work->result = failure;
        // Without picture and buffers the code below treats the work as empty; resetting batched
        // makes it stash one ordinary entry instead of one per sub-frame.
        picture.reset();
        buffers.clear();
        batched = false;
    }
    if (!mSawInput && picture) mSawInput = true;
    if (picture) dumpConvertedInput(picture);

    // Shared by the stash entries of this work. The extra reference held here is dropped just
    // before the last buffer is queued.
    auto token = std::make_shared<uint32_t>(static_cast<uint32_t>(frameIndex));
    // Without a picture the engine is needed only to end a stream it has seen pictures of. An
    // empty work with no end of stream pending, or one arriving before the first picture, is
    // answered here.
    const bool answerNow = !picture && (!mSawInputEOS || !mSawInput);
    if (answerNow) {
        work->workletsProcessed = 1;
        KLOGD(2, "process: input %p, timestamp %" PRIu64 ", frameIndex %" PRIu64 ", flags %x",
              picture.get(), timestamp, frameIndex, flags);
    } else {
        // Held until the entries are all in, so that another thread taking this lock does not find
        // a batch half stashed.
        std::lock_guard<std::recursive_mutex> guard(mWorkStash.lock());
        int32_t fps = 0;
        auto makeEntry = [&](bool dummy) {
            auto entry = std::make_shared<WorkStash::Entry>();
            entry->frameIndex = frameIndex;
            // A plain pointer into the work, so the work has to outlive its stash entries.
            entry->input = &work->input;
            entry->token = token;
            entry->dummy = dummy;
            entry->noInputBuffer = inputs.empty();
            entry->syncEos = syncEos;
            return entry;
        };
        if (!batched) {
            // An end of stream without a picture is stashed under key 0, whatever its own
            // timestamp.
            const uint64_t key = picture ? timestamp : 0;
            mWorkStash.pushBack(key, makeEntry(false));
            KLOGD(2, "process: input %p, timestamp %" PRIu64 ", frameIndex %" PRIu64 ", flags %x",
                  picture.get(), timestamp, frameIndex, flags);
            // The picture that ends the stream is left out of the rate estimate; fps then stays 0
            // and correctFramerate ignores it.
            if (!mSawInputEOS && picture) fps = adjustFramerate(timestamp);
        } else {
            for (size_t i = 0; i < batch.size(); ++i) {
                // Every sub-frame but the last is a dummy: a batch of three gives true, true,
                // false, so just one entry stands for the client's work.
                const bool dummy = i + 1 != batch.size();
                mWorkStash.pushBack(batch[i].timestamp, makeEntry(dummy));
                KLOGD(2,
                      "process: input %p, timestamp %" PRIu64 ", frameIndex %" PRIu64
                      ", flags %x, offset %d isDummy %d",
                      picture.get(), batch[i].timestamp, frameIndex, flags, (int)batch[i].offset,
                      (int)dummy);
                // Each timestamp enters the window, but only the estimate after the last sub-frame
                // is used.
                fps = adjustFramerate(batch[i].timestamp);
            }
        }
        correctFramerate(fps);
    }

    if (mProfiler && mProfiler->level() >= 2) {
        if (flags != 0) {
            c2kynprofiler::Write(
                    mProfiler, "process",
                    std::array<c2kynprofiler::Item, 3>{{{"frameIndex", (uint32_t)frameIndex},
                                                        {"frameTime", (uint32_t)timestamp},
                                                        {"flags", flags}}},
                    2);
        } else {
            c2kynprofiler::Write(
                    mProfiler, "process",
                    std::array<c2kynprofiler::Item, 2>{{{"frameIndex", (uint32_t)frameIndex},
                                                        {"frameTime", (uint32_t)timestamp}}},
                    2);
        }
    }

    // Still 0 unless the work was answered above, so this branch handles exactly the works that
    // were stashed.
    if (work->workletsProcessed == 0) {
        KLOGD(2, "encodeOneFrame++");
        if (buffers.empty()) {
            // An end of stream without a picture.
            auto eos = std::make_shared<vcodec::Buffer>(std::shared_ptr<C2Buffer>(), mBufferimpl);
            eos->timestamp = timestamp;
            buffers.push_back(eos);
        }
        // Cleared as it is passed on, so that the pictures of a following stream are not marked as
        // its end.
        if (mSawInputEOS) {
            // A batch ends the stream with its last sub-frame.
            mSawInputEOS = false;
            buffers.back()->state = vcodec::BUFFER_STATE_EOS;
        }
        if (picture && !buffers.front()->planes.empty()) {
            const vcodec::Plane& plane = buffers.front()->planes[0];
            // The cast serves the log line alone; memory of another kind is shown as fd -1.
            auto dma = std::dynamic_pointer_cast<vcodec::Dma>(plane.memory);
            KLOGD(2, "Enqueued input buffer fd %d, length %d", dma ? dma->fd : -1,
                  plane.memory ? (int)plane.memory->length(-1) : 0);
        }
        // The engine holds its own reference to the converted picture. The work's input is not
        // touched once the first picture is with the engine: the engine's thread may let it go.
        if (converted) inputs[1].reset();
        for (size_t i = 0; i < buffers.size(); ++i) {
            // The extension's hook sees each buffer before it is queued, since the engine may work
            // on it from then on.
            if (mPlatformExtImpl && mPlatformExtImpl->mProcess) {
                mPlatformExtImpl->mProcess(work, pool, buffers[i]);
            }
            // Until the last picture is with the engine, this reference keeps every sub-frame's
            // return from letting the work's input go.
            if (i + 1 == buffers.size()) token.reset();
            mIntf->mVCodec->EnqueInputBuffer(buffers[i]);
        }
        KLOGD(2, "encodeOneFrame--");
    } else {
        KLOGD(1, "No future processing required.");
        // The engine holds nothing of this work, so its input can go now. The output takes over
        // the input's ordinal because no engine answer will fill it in.
        inputs.clear();
        work->worklets.front()->output.ordinal = work->input.ordinal;
        // This work will bring no end of stream back from the engine, so a thread in waitSyncEos
        // is released here instead of running into its timeout.
        if (syncEos) {
            releaseSyncEos();
            KLOGD(2, "process mSyncEosSem.release");
        }
    }
}

}  // namespace android
