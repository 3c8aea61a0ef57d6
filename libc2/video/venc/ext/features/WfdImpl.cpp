// Puts the codec in kWfdMode and uses batch descriptions to present one buffer as two pieces.
// onInit copies the extension's settings into members and sets a workflow that includes
// post-processing. With low latency on, preprocess describes the first input buffer as two
// pictures. With the dummy NAL on, postprocess describes an output as its bitstream followed by
// the trailing kDummyNalSize bytes, unless the component is secure.
#define LOG_TAG "C2KynVencFeature"

#include "features/WfdImpl.h"

#include <vector>

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVencFeatureBatch.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t WfdImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) {
    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (config) config->setValue<int>(vcodec::keys::kWfdMode, 1);
    // The "postprocess" entry is what brings works to postprocess. It is set before the switches
    // are read, so postprocess has to test mDummyNalEnabled itself.
    data->setWorkflow({"preprocess", "process", "postprocess"});
    // This has to come before kDummyNalMode is written below, because the callback fills the
    // member that is written there.
    ReadExtParam(ExtOf(mIntf), &c2kynvenc::ExtIntfImpl::mWfd,
                 [this](const C2StreamKynExtWfdTuning& wfd) {
                     mDummyNalEnabled = wfd.dummyNalEnabled;
                     mSliceCount = wfd.sliceCount;
                     mLowLatencyEnabled = wfd.lowLatencyEnabled;
                 });
    if (config) {
        config->setValue<unsigned int>(vcodec::keys::kDummyNalMode, mDummyNalEnabled);
    } else {
        KLOGE("WfdImpl::onInit: no codec configuration");
    }
    KLOGD(1, "onInit: dummyNalEnabled:%d sliceCount:%d lowLatencyEnabled:%d", mDummyNalEnabled,
          mSliceCount, mLowLatencyEnabled);
    return C2_OK;
}

void WfdImpl::preprocess(const std::unique_ptr<C2Work>& work,
                         const std::shared_ptr<C2BlockPool>& /*pool*/) {
    if (mLowLatencyEnabled != 1 || !work || work->input.buffers.empty()) return;
    const uint64_t ts = work->input.ordinal.timestamp.peeku();
    // Both entries stand for the same input buffer: a work at 1000000 yields pictures at 1000000
    // and 1000000 + kLowLatencyRepeatUs.
    std::vector<C2KynBatchConfigStruct> pictures(2);
    pictures[0].timestamp = ts;
    pictures[1].timestamp = ts + kLowLatencyRepeatUs;
    for (uint32_t i = 0; i < pictures.size(); ++i) {
        KLOGD(2, "Low latency info => count: %d, [%d], TS: %lu, offset: 0x%x", i, 2,
              (unsigned long)pictures[i].timestamp, 0);
    }
    attachInputBatchDescription(work->input.buffers[0], pictures);
}

void WfdImpl::postprocess(const std::unique_ptr<C2Work>& work,
                          const std::shared_ptr<C2BlockPool>& /*pool*/) {
    KLOGD(2, "postprocess: WfdImpl");
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    // Without a configuration the mode counts as 0, and the extension's mSecure alone decides.
    const uint32_t secureMode =
            config ? *config->getValue<unsigned int>(vcodec::keys::kSecureMode) : 0;
    c2kynvenc::ExtIntfImpl* ext = ExtOf(mIntf);
    // A secure component's outputs are never mapped, whatever the switches say.
    if (secureMode != 0 || (ext != nullptr && ext->mSecure)) return;
    std::shared_ptr<C2Buffer> output = FirstOutputBuffer(work);
    if (!output || mDummyNalEnabled != 1) return;
    const std::vector<C2ConstLinearBlock> blocks = output->data().linearBlocks();
    if (blocks.empty()) return;
    C2ReadView view = blocks[0].map().get();
    if (view.error() != C2_OK || view.data() == nullptr) return;
    const uint32_t size = view.capacity();
    if (size == 0) return;
    // The sizes are unsigned: without this check a shorter output would wrap the subtractions
    // below to a huge length and offset. A size equal to kDummyNalSize passes and leaves the first
    // piece with length 0.
    if (size < kDummyNalSize) {
        KLOGE("WfdImpl::postprocess: output of %u bytes cannot end with the dummy NAL, not split",
              size);
        return;
    }
    const uint64_t ts = work->input.ordinal.timestamp.peeku();
    // The two lengths add up to size, and the second offset equals the first length, so the split
    // neither loses nor repeats a byte. Both pieces carry the work's timestamp because they belong
    // to one picture.
    std::vector<C2KynBatchConfigStruct> pieces(2);
    pieces[0].timestamp = ts;
    pieces[0].length = size - kDummyNalSize;
    pieces[1].timestamp = ts;
    pieces[1].offset = size - kDummyNalSize;
    pieces[1].length = kDummyNalSize;
    // The log reads six bytes from here, which stays inside the mapping only while kDummyNalSize
    // is at least 6.
    const uint8_t* tail = view.data() + size - kDummyNalSize;
    KLOGD(2, "WfdImpl::postprocess: size:%d dummy nal data 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x",
          size, tail[0], tail[1], tail[2], tail[3], tail[4], tail[5]);
    attachOutputBatchDescription(output, pieces);
}

}  // namespace c2kynfeature
}  // namespace android
