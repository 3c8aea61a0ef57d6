/*
 * Translates encoder settings from their records into V4L2 controls, compound controls and
 * selection requests. Simple items only name a control id in indices and use the base class's
 * update; the others override it to convert, pack or filter the value first. Several treat 0 as
 * not set and send nothing, which leaves the driver's own choice in place. RequestSyncFrame is a
 * one-shot whose record is cleared once sent, and KynVencDynamicRefpInfo sends only while dirty is
 * set.
 */
#include <vcodec/v4l2/EncoderItems.h>

#include <cstring>

#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {
// The value sits at byte 4 in v4l2_control but at byte 12 in v4l2_ext_control, after id, size and
// reserved2. The offset used must match the struct the item's record was sized for.
constexpr size_t kControlValue = offsetof(v4l2_control, value);
constexpr size_t kExtControlValue = offsetof(v4l2_ext_control, value);
}  // namespace

EncoderQueuedItem::EncoderQueuedItem(uint32_t id) : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    indices = {id};
    phase = PHASE_INIT | PHASE_RUNNING;
}

// Adds only the encoder test to the base class's update, so a decoder never gets these controls.
void EncoderQueuedItem::updateToDriver() {
    if (device && device->isEncoder) V4L2ConfigHelper::updateToDriver();
}

Bitrate::Bitrate() : EncoderQueuedItem(V4L2_CID_MPEG_VIDEO_BITRATE) { mLogger.setTag("Bitrate"); }
Gop::Gop() : EncoderQueuedItem(V4L2_CID_MPEG_VIDEO_GOP_SIZE) { mLogger.setTag("Gop"); }
IntraFrameInterval::IntraFrameInterval() : EncoderQueuedItem(V4L2_CID_MPEG_VIDEO_H264_I_PERIOD) {
    mLogger.setTag("IntraFrameInterval");
}

BitrateMode::BitrateMode() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("BitrateMode");
    indices = {V4L2_CID_MPEG_VIDEO_BITRATE_MODE};
    phase = PHASE_INIT;
}

// Mode 0 is variable bitrate in V4L2; it is not sent, and the driver keeps the mode it has.
void BitrateMode::updateToDriver() {
    const int32_t mode = word(kControlValue);
    if (!device || !device->isEncoder || mode == 0) return;
    sendControl(V4L2_CID_MPEG_VIDEO_BITRATE_MODE, mode);
}

Quality::Quality() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("Quality");
    phase = PHASE_INIT;
}

void Quality::updateToDriver() {
    const int32_t q = word(kControlValue);
    if (q != 0) {
        // Higher quality gives a lower quantiser, with integer division: 1 gives 51, 50 gives 51 -
        // 16 = 35 and 100 gives 51 - 33 = 18. The result stays within the 0 to 51 range of H.264
        // for qualities up to 153.
        const int32_t qp = 51 - q / 3;
        // All three frame types get the same quantiser.
        for (uint32_t id : {V4L2_CID_KYN_VENC_QUALITY_I, V4L2_CID_KYN_VENC_QUALITY_P,
                            V4L2_CID_KYN_VENC_QUALITY_B}) {
            setControl(id, qp);
        }
        VLOGD << "updateToDriver "
              << "ctrl->id: " << V4L2_CID_KYN_VENC_QUALITY_B << ", "
              << "ctrl->value: " << qp << ", " << std::endl;
    }
    VLOGD << "2 Quality updateToDriver "
          << "mem->value: " << q << ", " << std::endl;
}

RequestSyncFrame::RequestSyncFrame() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("RequestSyncFrame");
    indices = {V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME};
    // The item belongs to no phase; immediate is set instead, because a key frame request matters
    // when it is made and not at a fixed point of the stream.
    phase = 0;
    immediate = true;
}

// Sends one request per setting of the value. Without the reset at the end, each later update
// would force another key frame.
void RequestSyncFrame::updateToDriver() {
    auto* ctrl = record<v4l2_ext_control>();
    if (ctrl->value == 0) return;
    // The record itself is handed over as the control, so its id must be filled in first.
    ctrl->id = V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME;
    VLOGD << "updateToDriver "
          << "mem->id: " << ctrl->id << ", "
          << "mem->value: " << ctrl->value << ", " << std::endl;
    exchangeControls(true, ctrl, 1);
    ctrl->value = 0;  // consumed: the next read gives 0
}

PrependHeader::PrependHeader() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("PrependHeader");
    indices = {V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR};
    phase = PHASE_INIT | PHASE_RUNNING;
}

// Goes through the device, not through a control of its own. A 0 in the record does nothing here,
// so this can switch the headers on but not off.
void PrependHeader::updateToDriver() {
    if (device && word(kControlValue) != 0) device->setPrependHeaderToIdr(true);
}

void PrependHeader::updateFromDriver() {
    // The mask keeps the record at 0 or 1.
    if (device) setWord(kControlValue, device->getPrependHeaderToIdr() & 1);
}

BFrameCount::BFrameCount() : V4L2ConfigHelper(sizeof(GopInfo)) {
    mLogger.setTag("BFrameCount");
    phase = PHASE_INIT;
}

void BFrameCount::updateToDriver() {
    // Only the B-frame count of the GopInfo record is sent.
    sendControl(V4L2_CID_MPEG_VIDEO_B_FRAMES, static_cast<int32_t>(record<GopInfo>()->bFrameCount));
}

TileLayout::TileLayout() : V4L2ConfigHelper(sizeof(DRV_TILELAYOUT_T)) {
    mLogger.setTag("TileLayout");
    phase = PHASE_INIT;
}

void TileLayout::updateToDriver() {
    const auto* t = record<DRV_TILELAYOUT_T>();
    // Width goes in the upper 16 bits and height in the lower: 256 x 128 becomes 256 * 65536 + 128
    // = 16777344. A height of 65536 or more would spill into the width. Columns, rows and order
    // are logged but not sent.
    const uint32_t packed = t->tileHeight + (t->tileWidth << 16);
    setControl(V4L2_CID_KYN_VENC_TILE_LAYOUT, static_cast<int32_t>(packed));
    VLOGD << "updateToDriver "
          << "tileWidth: " << t->tileWidth << ", "
          << "tileHeight: " << t->tileHeight << ", "
          << "columns: " << t->columns << ", "
          << "rows: " << t->rows << ", "
          << "order: " << t->order << ", " << std::endl;
}

TemporalLayering::TemporalLayering() : V4L2ConfigHelper(sizeof(DRV_TEMPORALlAYERING_T)) {
    mLogger.setTag("TemporalLayering");
    phase = PHASE_INIT;
}

void TemporalLayering::updateToDriver() {
    auto* t = record<DRV_TEMPORALlAYERING_T>();
    // The whole record is the payload, so it must hold at least KYN_TEMPORAL_LAYER_SIZE bytes in
    // the layout the driver expects.
    if (!exchangeCompound(true, V4L2_CID_KYN_VENC_TEMPORAL_LAYER, t, KYN_TEMPORAL_LAYER_SIZE))
        VLOGE << "TemporalLayering updateToDriver fail." << std::endl;
    VLOGD << "updateToDriver "
          << "mem->layerCount: " << t->layerCount << ", "
          << "mem->bLayerCount: " << t->bLayerCount << ", "
          << "ctrl->id: " << V4L2_CID_KYN_VENC_TEMPORAL_LAYER << ", "
          << "ctrl->size: " << KYN_TEMPORAL_LAYER_SIZE << ", " << std::endl;
}

MaxReferenceCount::MaxReferenceCount() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("MaxReferenceCount");
    indices = {V4L2_CID_KYN_VENC_MAX_REF_COUNT};
    phase = PHASE_INIT;
}

KynVencDynamicRefpInfo::KynVencDynamicRefpInfo() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("DynamicRefpInfo");
    phase = PHASE_INIT | PHASE_RUNNING;
}

// The record is two 32-bit words: the type at byte 0, which picks the control, and the value at
// byte 4, which is sent.
void KynVencDynamicRefpInfo::updateToDriver() {
    if (!dirty) {
        VLOGD << "Not dirty!! Not going to update to driver" << std::endl;
        return;
    }
    const int32_t type = word(0);
    const int32_t value = word(4);
    uint32_t id = 0;
    if (type == 1) {
        id = V4L2_CID_KYN_VENC_REFP_TYPE1;
    } else if (type == 0) {
        id = V4L2_CID_KYN_VENC_REFP_TYPE0;
    } else {
        VLOGD << "invalid type" << std::endl;
        // Returns before dirty is cleared, so a record with another type stays pending.
        return;
    }
    setControl(id, value);
    VLOGD << "updateToDriver "
          << "mem->type: " << type << ", "
          << "mem->refpValue: " << value << ", " << std::endl;
    dirty = false;
}

InputBufferCrop::InputBufferCrop() : V4L2ConfigHelper(sizeof(v4l2_rect)) {
    mLogger.setTag("InputBufferCrop");
    phase = PHASE_INIT;
}

void InputBufferCrop::updateToDriver() {
    const auto* r = record<v4l2_rect>();
    // An empty rectangle means no crop was asked for, and the driver keeps its own.
    if (r->width == 0 || r->height == 0 || !device) return;
    auto sel = std::make_shared<v4l2_selection>();
    sel->type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    sel->target = V4L2_SEL_TGT_COMPOSE;
    // GE and LE together ask V4L2 for exactly this rectangle, with no rounding up or down.
    sel->flags = V4L2_SEL_FLAG_GE | V4L2_SEL_FLAG_LE;
    // The request works on a copy: the driver may adjust sel, which is what the log shows, while
    // the record keeps the requested crop.
    sel->r = *r;
    request<VIDIOC_S_SELECTION>(sel);
    VLOGD << "updateToDriver "
          << "ctrl->r.width: " << sel->r.width << ", "
          << "ctrl->r.height: " << sel->r.height << ", "
          << "ctrl->r.top: " << sel->r.top << ", "
          << "ctrl->r.left: " << sel->r.left << ", " << std::endl;
}

LevelTier::LevelTier() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("Level Tier");
    indices = {V4L2_CID_MPEG_VIDEO_HEVC_TIER};
    phase = PHASE_INIT;
}

void LevelTier::updateToDriver() {
    // The tier exists only in HEVC. The search is case-sensitive and matches anywhere in the name,
    // so a device name must contain "hevc" in lower case.
    if (device && device->isEncoder && device->name.find("hevc") != std::string::npos)
        V4L2ConfigHelper::updateToDriver();
}

}  // namespace vcodec::v4l2
