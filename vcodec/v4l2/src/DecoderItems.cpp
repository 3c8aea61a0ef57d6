/*
 * Sends decoder settings to the driver and reads the picture crop back. Each item keeps its value
 * in a record sized by its constructor, and the update methods turn that record into a control or
 * a request. For the buffer level, key-frame wait and thumbnail items a record of 0 means not set,
 * and nothing is sent.
 */
#include <vcodec/v4l2/DecoderItems.h>

#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {
constexpr size_t kControlValue = offsetof(v4l2_control, value);
constexpr int32_t kThumbnailOn = 6;
// The driver counts its buffer level from the suggested capture count plus these.
constexpr int32_t kLevelMargin = 4;
}  // namespace

SwBufLevelIndex::SwBufLevelIndex() : V4L2ConfigHelper(sizeof(uint32_t)) {
    mLogger.setTag("SwBufLevelIndex");
    phase = PHASE_RUNNING;
}

// Turns an index into the driver's level, counted down from the suggested capture count. With 10
// suggested buffers and index 3 the driver gets 10 - 3 + 4 = 11; a larger index gives a lower
// level.
void SwBufLevelIndex::updateToDriver() {
    if (!device || device->isEncoder) return;
    const int32_t index = word(0);
    if (index == 0) return;
    sendControl(V4L2_CID_KYN_VDEC_SW_BUF_LEVEL,
                device->getSuggestedOutputSlotCount() - index + kLevelMargin);
}

WaitKeyFrame::WaitKeyFrame() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("WaitKeyFrame");
    phase = PHASE_INIT;
}

// Sends the record's own value, unlike ThumbnailMode, which sends a fixed one.
void WaitKeyFrame::updateToDriver() {
    const int32_t value = word(kControlValue);
    if (value != 0) sendControl(V4L2_CID_KYN_VDEC_WAIT_KEY_FRAME, value);
}

ThumbnailMode::ThumbnailMode() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("ThumbnailMode");
    phase = PHASE_INIT;
}

// The record is only a switch: 1 and 5 both send kThumbnailOn. 0 sends nothing, so this never
// turns the mode off again.
void ThumbnailMode::updateToDriver() {
    if (!device || device->isEncoder) return;
    if (word(kControlValue) != 0) sendControl(V4L2_CID_KYN_VDEC_THUMBNAIL_MODE, kThumbnailOn);
}

OutputBufferCrop::OutputBufferCrop() : V4L2ConfigHelper(sizeof(v4l2_rect)) {
    mLogger.setTag("OutputBufferCrop");
    phase = PHASE_INIT | PHASE_SEQUENCE | PHASE_FRAME_INFO;
}

void OutputBufferCrop::updateFromDriver() {
    auto* rect = record<v4l2_rect>();
    if (!rect || !device) return;
    auto crop = std::make_shared<v4l2_crop>();
    // G_CROP answers for the queue named in type, so it is set before the request.
    crop->type = device->outputBufferType;
    // A read the driver refuses tells nothing about the pictures: the last rectangle stays.
    if (request<VIDIOC_G_CROP>(crop)) {
        *rect = crop->c;
    } else {
        VLOGW << "updateFromDriver: G_CROP refused, crop kept" << std::endl;
    }
    VLOGD << "updateFromDriver "
          << "mem->width: " << rect->width << ", "
          << "mem->height: " << rect->height << ", "
          << "mem->top: " << rect->top << ", "
          << "mem->left: " << rect->left << ", " << std::endl;
}

SetFrameSize::SetFrameSize() : V4L2ConfigHelper(sizeof(DRV_FRAMESIZE_T)) {
    mLogger.setTag("SetFrameSize");
    phase = PHASE_INIT | PHASE_SEQUENCE;
}

void SetFrameSize::updateToDriver() {
    const auto* size = record<DRV_FRAMESIZE_T>();
    if (!size || !device) return;
    VLOGD << "updateToDriver. frame_width: " << size->frame_width
          << ", frame_height: " << size->frame_height << std::endl;
    // Both entries carry the same control id, so only their order tells them apart: width first,
    // then height.
    v4l2_ext_control ctrls[2]{};
    ctrls[0].id = V4L2_CID_KYN_VDEC_FRAME_SIZE;
    ctrls[0].value = static_cast<int32_t>(size->frame_width);
    ctrls[1].id = V4L2_CID_KYN_VDEC_FRAME_SIZE;
    ctrls[1].value = static_cast<int32_t>(size->frame_height);
    exchangeControls(true, ctrls, 2);
}

}  // namespace vcodec::v4l2
