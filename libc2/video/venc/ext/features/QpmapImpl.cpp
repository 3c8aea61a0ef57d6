// Pairs client-supplied QP maps with pictures by timestamp and passes them to the driver by
// descriptor. preprocess() collects newly configured maps into mMaps, process() attaches the one
// in force for the picture, and postprocess() drops those no later picture needs. mLock guards
// mMaps across these stages. A frame-level QP from the same parameter is applied separately,
// whether or not a map was found.
#define LOG_TAG "C2KynVencFeature"

#include "features/QpmapImpl.h"

#include <iterator>

#include <C2KynLog.h>
#include <vcodec/Buffer.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVencFeatureMetadata.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

QpmapImpl::~QpmapImpl() = default;

uint32_t QpmapImpl::ExpectedMapSize(uint32_t width, uint32_t height, uint32_t blockSize) {
    if (blockSize == 0) return 0;
    // One byte per block, with partial blocks counted whole and the total rounded up to a multiple
    // of 64. For 1920 x 1080, blocks of 32 give 60 x 34 = 2040, rounded to 2048, and blocks of 16
    // give 120 x 68 = 8160, rounded to 8192.
    const uint64_t blocks = uint64_t((width + uint64_t(blockSize) - 1) / blockSize) *
                            ((height + uint64_t(blockSize) - 1) / blockSize);
    const uint64_t rounded = (blocks + 63) & ~uint64_t(63);
    // A total that does not fit 32 bits gives 0, as a block size of 0 does, rather than a
    // truncated size.
    return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

QpmapImpl::Maps QpmapImpl::maps() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // The copy shares ownership of the maps, so postprocess() does not erase an entry while a
    // caller still holds it.
    return mMaps;
}

c2_status_t QpmapImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) {
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    data->setWorkflow({"preprocess", "process", "postprocess"});
    c2kynvenc::ExtIntfImpl* ext = ExtOf(mIntf);
    if (ext == nullptr) return C2_OK;
    const bool hevc = ext->mTraits && ext->mTraits->mediaType.find("hevc") != std::string::npos;
    // ExpectedMapSize() depends on this block size, so it must be set before the first picture is
    // processed.
    mBlockSize = hevc ? 32 : 16;
    uint32_t mode = 0;
    ReadExtParam(ext, &c2kynvenc::ExtIntfImpl::mQpmap,
                 [&](const C2StreamKynExtQpmapTuning& param) { mode = param.m.mode; });
    // A mode other than 1 selects 2, and so does a missing parameter, which leaves mode at 0.
    const uint32_t ctrlMode = mode == 1 ? 3 : 2;
    if (config) {
        config->setValue<unsigned int>(vcodec::keys::kVencQpCtrlMode, ctrlMode);
        KLOGD(2, "OnInit QpmapImpl: Set qp control mode %d", ctrlMode);
    } else {
        KLOGE("QpmapImpl::onInit: no codec configuration");
    }
    // Maps go to the driver by descriptor: every input needs a directory, no inline room.
    ext->mMetaBufferFlag = true;
    return C2_OK;
}

void QpmapImpl::preprocess(const std::unique_ptr<C2Work>& /*work*/,
                           const std::shared_ptr<C2BlockPool>& /*pool*/) {
    c2kynvenc::ExtIntfImpl* ext = ExtOf(mIntf);
    if (ext == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    c2kynvenc::ExtIntfImpl::QpmapList pending;
    ext->getQpmapConfigList(pending);
    // A map filed again for the same timestamp replaces the earlier one.
    for (auto& entry : pending) mMaps[entry.first] = std::move(entry.second);
}

void QpmapImpl::process(const std::unique_ptr<C2Work>& work,
                        const std::shared_ptr<C2BlockPool>& /*pool*/,
                        const std::shared_ptr<vcodec::Buffer>& buffer) {
    if (!work) return;
    // The interface's lock is taken before ours, never inside it.
    const uint64_t ts = work->input.ordinal.timestamp.peeku();
    C2StreamPictureSizeInfo::input size;
    if (!CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getSize, size)) return;
    int32_t frameLevelQp = -1;
    ReadExtParam(
            ExtOf(mIntf), &c2kynvenc::ExtIntfImpl::mQpmap,
            [&](const C2StreamKynExtQpmapTuning& param) { frameLevelQp = param.m.frameLevelQp; });
    // The successful copy of the size above shows that mIntf is not null.
    std::shared_ptr<vcodec::Config> config = mIntf->getConfig_l().lock();

    std::lock_guard<std::recursive_mutex> lock(mLock);
    const uint32_t expected = ExpectedMapSize(size.width, size.height, mBlockSize);
    std::shared_ptr<vcodec::util::Memory> map;
    // Finds the newest map at or before the picture. With maps at 0 and 1000, timestamp 999 uses
    // the first and 1500 the second; a picture earlier than all maps gets none.
    auto next = mMaps.upper_bound(ts);
    if (next != mMaps.begin()) {
        const std::shared_ptr<vcodec::util::Memory>& candidate = std::prev(next)->second;
        // A map of the wrong size is not replaced by an older one: the picture goes without.
        if (candidate && static_cast<uint32_t>(candidate->getSize()) == expected) {
            map = candidate;
            KLOGD(2, "process: QpmapImpl: set frame timestamp:%lu with qpmap:%p", (unsigned long)ts,
                  map.get());
        } else {
            ALOGV("process: QpmapImpl: unmatch qpmap size %d.",
                  candidate ? candidate->getSize() : 0);
        }
    }
    if (buffer && map &&
        addFdMetadataRecord(*buffer, METADATA_RECORD_QPMAP, expected, map->getMemoryFd())) {
        // The record carries only a descriptor, so the buffer must keep the memory alive. This
        // reference also stops postprocess() from erasing the map while the buffer holds it.
        buffer->heldMemories.push_back(map);
    }
    if (config && frameLevelQp != -1 &&
        frameLevelQp != *config->getValue<int>(vcodec::keys::kVencFrameLevelQp)) {
        KLOGD(2, "process: QpmapImpl: set frame level qp to %d", frameLevelQp);
        config->setValue<int>(vcodec::keys::kVencFrameLevelQp, frameLevelQp);
    }
}

void QpmapImpl::postprocess(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& /*pool*/) {
    if (!work) return;
    const uint64_t ts = work->input.ordinal.timestamp.peeku();
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // The newest map at or before the finished picture still serves the pictures after it.
    auto keep = mMaps.upper_bound(ts);
    if (keep != mMaps.begin()) {
        --keep;
        // With maps at 0, 1000 and 2000 and a picture at 1500, the map at 1000 is kept and the one
        // at 0 may go.
        for (auto it = mMaps.begin(); it != keep;) {
            // A count of 1 means mMaps is the sole owner. A map still held elsewhere stays and is
            // tried again after a later picture.
            if (it->second.use_count() == 1) {
                KLOGD(2, "QpmapImpl postprocess: erase (%lu, %p) from map",
                      (unsigned long)it->first, it->second.get());
                it = mMaps.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!work->worklets.empty() && work->worklets.front() &&
        (work->worklets.front()->output.flags & C2FrameData::FLAG_END_OF_STREAM)) {
        KLOGD(2, "QpmapImpl postprocess: EOS clear all qpmap data");
        // Clears the maps whatever their use count; buffers that still hold one keep its memory
        // through their own reference.
        mMaps.clear();
        if (c2kynvenc::ExtIntfImpl* ext = ExtOf(mIntf)) ext->forgetFiledQpmap();
    }
}

}  // namespace c2kynfeature
}  // namespace android
