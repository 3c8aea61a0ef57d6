// Prepares one work at a time before process sees it. A pending resolution change is carried out
// first, since it drains and resets the engine that tryInitEncoder then starts again. The picture
// next receives the infos describing its size, crop, rotation and colours, built from the engine's
// store and the interface's parameters under the interface lock. A failure is left in the work's
// result, which process picks up later. The wait for the drained engine runs over mSyncEosSem,
// which other threads signal or interrupt.
#define LOG_TAG "C2KynVenc"

// Pre-processing of a work on the pre-process loop: an adaptive-resolution change, the engine's
// start, the colour aspects the client sent, what the colour conversion needs on the picture,
// then the extension's pre-processing, which appends the picture to encode.

#include <inttypes.h>

#include <chrono>
#include <vector>

#include <C2Config.h>
#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVenc.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencInterface.h"
#include "C2KynVencTrace.h"

namespace android {
namespace {

using namespace vcodec::keys;

// How long a resolution change waits for the engine to hand back its end of stream.
constexpr std::chrono::seconds kSyncEosTimeout(3);
// How long a picture's producer may take to signal that the picture is written.
constexpr c2_nsecs_t kPictureFenceTimeoutNs = 1000000000;

std::shared_ptr<C2Buffer> FirstBuffer(const std::unique_ptr<C2Work>& work) {
    return work->input.buffers.empty() ? nullptr : work->input.buffers.front();
}

// The output block is written only when the result is true, so callers pass in an empty
// placeholder and test the result before using it.
bool FirstGraphicBlock(const std::shared_ptr<C2Buffer>& buffer, C2ConstGraphicBlock* block) {
    if (!buffer || buffer->data().type() != C2BufferData::GRAPHIC ||
        buffer->data().graphicBlocks().empty()) {
        return false;
    }
    *block = buffer->data().graphicBlocks().front();
    return true;
}

}  // namespace

// Returns false only when the time runs out. An interruption also gives true, so true does not
// prove that the engine's end of stream arrived.
bool C2KynVenc::waitSyncEos() {
    std::unique_lock<std::mutex> lock(mSyncEosSem.lock);
    const bool signalled = mSyncEosSem.condition.wait_for(lock, kSyncEosTimeout, [this] {
        // Set inside the predicate, which runs with the lock held before the first sleep, so a
        // signalling thread that takes the lock finds the waiter announced.
        mSyncEosSem.waiting = true;
        return mSyncEosSem.signalled || mSyncEosSem.interrupted;
    });
    // The signal is used up here, so that it cannot end a later wait; interrupted is left as it
    // was found.
    mSyncEosSem.signalled = false;
    mSyncEosSem.waiting = false;
    return signalled;
}

// Order matters: drain the engine, store the new size, reset, then clear the request. Each early
// return leaves the request's modified flag set, so the next work with input looks at it again.
void C2KynVenc::changeResolution(const std::unique_ptr<C2Work>& work) {
    uint32_t width = 0, height = 0, currentWidth = 0, currentHeight = 0;
    {
        // The values are copied so that the lock is not held during the wait for the engine, which
        // can last seconds.
        std::unique_lock<std::mutex> lock = mIntf->lock();
        if (mIntf->mAdaptiveResolution->modified == 0) return;
        width = mIntf->mAdaptiveResolution->width;
        height = mIntf->mAdaptiveResolution->height;
        currentWidth = mIntf->mSize->width;
        currentHeight = mIntf->mSize->height;
    }
    KLOGD(2, "preprocess: %d %d", (int)width, (int)height);
    // The picture may shrink but not outgrow its source: with a 1280x720 source, 640x360 is
    // accepted and 1920x1080 is not. While the crop is 0x0, after forgetLastSource, a nonzero size
    // is refused as well.
    if (width > mSrcFrameCrop.width || height > mSrcFrameCrop.height ||
        (width == currentWidth && height == currentHeight)) {
        return;
    }
    KLOGD(2, "preprocess: do resolution change (%u, %u)->(%u, %u)", currentWidth, currentHeight,
          width, height);
    {
        // A release left over from an earlier stop, reset or flush must not end this wait.
        std::lock_guard<std::mutex> guard(mSyncEosSem.lock);
        mSyncEosSem.signalled = false;
    }
    // The extra work makes the engine hand back what it was given earlier at the old size, before
    // the reset below.
    sendSyncWork(work->input.ordinal.frameIndex.peeku(),
                 [this](const std::unique_ptr<C2Work>& dummy) { setSyncEos(dummy); });
    if (!waitSyncEos()) {
        KLOGE("preprocess: no end of stream from the engine in %lld s; changing the resolution "
              "anyway",
              (long long)kSyncEosTimeout.count());
    }

    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // The size is stored before the reset, so that the start-up which follows in preprocess finds
    // the new one.
    C2StreamPictureSizeInfo::input size(0u, width, height);
    c2_status_t err = mIntf->config({&size}, C2_MAY_BLOCK, &failures);
    if (err != C2_OK) KLOGE("Cannot update picture size: err %d", err);
    resetEncoder();
    KLOGD(2, "preprocess: resolution change done");
    C2StreamKynVencAdaptiveResolutionTuning done(0u);
    // Clearing the flag keeps the next work from draining and resetting the engine again for the
    // same request. This happens even if the size update above failed.
    done.modified = 0;
    done.width = width;
    done.height = height;
    failures.clear();
    err = mIntf->config({&done}, C2_MAY_BLOCK, &failures);
    if (err != C2_OK) KLOGE("Cannot update adaptive resolution settings: err %d", err);
}

// Collects a consistent set of values under the interface lock and attaches them to the picture
// after releasing it. The returned conversion info lets preprocess put a copy on the converted
// picture too.
std::shared_ptr<C2KynColorConvertConfigInfo> C2KynVenc::attachPictureInfos(
        const std::shared_ptr<C2Buffer>& picture, uint64_t timestamp) {
    auto convert = std::make_shared<C2KynColorConvertConfigInfo>();
    std::shared_ptr<C2StreamCropRectInfo::input> crop;
    std::shared_ptr<C2StreamColorAspectsInfo::input> aspects;
    std::shared_ptr<C2StreamPixelFormatInfo::input> pixelFormat;
    {
        std::unique_lock<std::mutex> lock = mIntf->lock();
        vcodec::Config& config = *mIntf->mConfig;
        // These reads dereference the result directly, so the engine's store must already hold the
        // keys. That is why tryInitEncoder comes first in preprocess.
        const int32_t width = *config.getValue<int32_t>({kRawSize, "width"});
        const int32_t height = *config.getValue<int32_t>({kRawSize, "height"});
        const int32_t cropWidth = *config.getValue<int32_t>({kRawCrop, "width"});
        const int32_t cropHeight = *config.getValue<int32_t>({kRawCrop, "height"});
        const int32_t cropLeft = *config.getValue<int32_t>({kRawCrop, "left"});
        const int32_t cropTop = *config.getValue<int32_t>({kRawCrop, "top"});
        const uint32_t engineFormat = *config.getValue<uint32_t>(kRawPixelFormat);
        const auto& toPlatform = mIntf->mCapabilities->queryFormatTypeByIndex;
        KLOGD(2, "Buffer meta: mCropWidth %d, mCropHeight %d", cropWidth, cropHeight);

        convert->frameSize.width = static_cast<uint32_t>(width);
        convert->frameSize.height = static_cast<uint32_t>(height);
        convert->cropRect.width = static_cast<uint32_t>(cropWidth);
        convert->cropRect.height = static_cast<uint32_t>(cropHeight);
        convert->cropRect.left = static_cast<uint32_t>(cropLeft);
        convert->cropRect.top = static_cast<uint32_t>(cropTop);
        convert->rotation.flip = mIntf->mRotation->flip;
        convert->rotation.value = mIntf->mRotation->value;
        // Without a conversion function the format is reported as kNoEntry rather than as the
        // engine's own number.
        convert->pixelFormat = toPlatform ? toPlatform(engineFormat) : vcodec::kNoEntry;
        convert->timestamp = timestamp;

        C2Rect rect = mSrcFrameCrop;
        // At a quarter turn the engine's crop has its sides swapped against the source. With an
        // engine crop of 720x1280 and a rotation of 90, the picture's crop becomes 1280x720; left
        // and top still come from the source crop.
        if (mIntf->mRotation->value == 90 || mIntf->mRotation->value == 270) {
            rect.width = static_cast<uint32_t>(cropHeight);
            rect.height = static_cast<uint32_t>(cropWidth);
        }
        crop = std::make_shared<C2StreamCropRectInfo::input>(0u, rect.width, rect.height, rect.left,
                                                             rect.top);
        const C2StreamColorAspectsInfo::input& raw = *mIntf->mColorAspects;
        aspects = std::make_shared<C2StreamColorAspectsInfo::input>(0u, raw.range, raw.primaries,
                                                                    raw.transfer, raw.matrix);
        pixelFormat = mIntf->mPixelFormat;
    }
    picture->setInfo(convert);
    picture->setInfo(crop);
    picture->setInfo(aspects);
    picture->setInfo(pixelFormat);
    return convert;
}

// Clears the source crop together with what the extension remembers, so that the two do not
// describe different streams.
void C2KynVenc::forgetLastSource() {
    mSrcFrameCrop = C2Rect(0, 0);
    if (mPlatformExtImpl) mPlatformExtImpl->forgetLastSource();
}

// A work without input buffers only gives the engine a chance to start. For the others the steps
// build on each other, and the extension's hook comes last because it needs the infos on the
// picture.
void C2KynVenc::preprocess(const std::unique_ptr<C2Work>& work,
                           const std::shared_ptr<C2BlockPool>& pool) {
    c2kynvenc::ScopedTrace trace(mSystrace, "preprocess");
    // The engine stopped since the last work: a stop or a reset ended the stream, and the next
    // may bring pictures of another size or format, captured again at its start-up and by its
    // first picture. (A resolution change restarts the engine further on, within this step,
    // and keeps the source it changes from.) Both are only touched on this loop.
    if (!mEncoderInited) forgetLastSource();
    if (work->input.buffers.empty()) {
        tryInitEncoder(nullptr);
        return;
    }
    // Must precede tryInitEncoder: a resolution change leaves the engine reset, and the next call
    // brings it up again for this same picture.
    changeResolution(work);
    const std::shared_ptr<C2Buffer> picture = FirstBuffer(work);
    tryInitEncoder(picture);

    // Only colour aspects are taken from the updates. They are applied before attachPictureInfos
    // reads the interface, so they already count for the picture they came with. A rejected update
    // is logged and the work goes on.
    for (const std::unique_ptr<C2Param>& param : work->input.configUpdate) {
        if (!param || param->index() != C2StreamColorAspectsInfo::input::PARAM_TYPE) continue;
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        const c2_status_t status = mIntf->config({param.get()}, C2_MAY_BLOCK, &failures);
        KLOGD(2, "%s: applied color aspects from configUpdates ==> %s (%d)", "preprocess",
              asString(status, "??"), status);
    }

    std::shared_ptr<C2KynColorConvertConfigInfo> convert;
    C2ConstGraphicBlock block(nullptr, C2Rect(), C2Fence());
    const bool graphic = FirstGraphicBlock(picture, &block);
    // A picture is read only once its producer has written it; one that never is fails its
    // work, which is then not encoded.
    if (graphic) {
        const c2_status_t fence = block.fence().wait(kPictureFenceTimeoutNs);
        if (fence != C2_OK) {
            KLOGE("preprocess: work #%" PRIu64 " picture fence failed: %s (%d)",
                  work->input.ordinal.frameIndex.peeku(), asString(fence, "??"), fence);
            // process saves this result before clearing it, and then treats the work as failed
            // instead of encoding its picture.
            work->result = C2_CORRUPTED;
            return;
        }
    }
    if (picture) {
        // The worklet's output timestamp is preferred; the input's own is the fallback when there
        // is no worklet.
        const uint64_t timestamp =
                work->worklets.empty() || !work->worklets.front()
                        ? work->input.ordinal.timestamp.peeku()
                        : work->worklets.front()->output.ordinal.timestamp.peeku();
        convert = attachPictureInfos(picture, timestamp);
    }
    // Limits the printout to frame indexes 0, 1 and 2, which keeps it to the start of a stream.
    if (graphic && mPlatformExtImpl && work->input.ordinal.frameIndex.peeku() <= 2) {
        mPlatformExtImpl->printGraphicBuffer(block);
    }
    if (graphic && mDumpInput && mPlatformExtImpl) {
        C2PictureSizeStruct aligned;
        {
            std::unique_lock<std::mutex> lock = mIntf->lock();
            aligned = alignedSize(mIntf->mSize->width, mIntf->mSize->height);
        }
        mPlatformExtImpl->dumpGraphicBuffer(block, mDumpInputName, 0, aligned.width,
                                            aligned.height);
    }
    if (mPlatformExtImpl && mPlatformExtImpl->mPreprocess) {
        mPlatformExtImpl->mPreprocess(work, pool);
        // The second input buffer is where the extension leaves a converted picture. It gets its
        // own copy of the info, so a change to one picture's info does not reach the other;
        // dumpConvertedInput later reads the pixel format from it.
        if (convert && work->input.buffers.size() >= 2 && work->input.buffers[1]) {
            work->input.buffers[1]->setInfo(
                    std::make_shared<C2KynColorConvertConfigInfo>(*convert));
        }
    }
}

}  // namespace android
