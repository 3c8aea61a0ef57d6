/*
 * Carries settings between an item's record and the driver, one item per setting. Each constructor
 * sizes the record and sets the phase bits; updateToDriver then sends what the record holds, and
 * updateFromDriver writes the driver's answer back into it. The colour description and the frame
 * rate are sent only while dirty is set, so an unchanged record costs no driver call. The two
 * buffer counts go through the device's slot-count calls instead of a control.
 */
#include <vcodec/v4l2/CommonItems.h>

#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {

// ColorAspect ------------------------------------------------------------------------

ColorAspect::ColorAspect() : V4L2ConfigHelper(sizeof(DRV_COLORDESC_T)) {
    mLogger.setTag("ColorAspect");
    phase = PHASE_INIT | PHASE_RUNNING | PHASE_SEQUENCE;
}

// Encoder direction: the whole record goes out as one compound control. The dirty test comes
// first, so repeated calls with unchanged colours stop there.
void ColorAspect::updateToDriver() {
    if (!dirty) {
        VLOGD << "Not dirty!! Not going to update to driver" << std::endl;
        return;
    }
    // A decoder gets its colours from the driver in updateFromDriver, so it leaves here with dirty
    // still set.
    if (!device || !device->isEncoder) return;
    auto* desc = record<DRV_COLORDESC_T>();
    // The payload length is KYN_COLOR_DESC_SIZE, not sizeof the record, so the record must hold at
    // least that many bytes.
    if (!exchangeCompound(true, V4L2_CID_KYN_COLOR_DESC, desc, KYN_COLOR_DESC_SIZE))
        VLOGE << "ColorAspect updateToDriver fail." << std::endl;
    VLOGD << "updateToDriver "
          << "u4ColorPrimaries: " << desc->u4ColorPrimaries << ", "
          << "u4TransformCharacter: " << desc->u4TransformCharacter << ", "
          << "u4MatrixCoeffs: " << desc->u4MatrixCoeffs << ", "
          << "u4FullRange: " << desc->u4FullRange << ", " << std::endl;
    dirty = false;
}

// Decoder direction: the driver's description is read straight into the record, replacing the
// colours held there.
void ColorAspect::updateFromDriver() {
    if (!device || device->isEncoder) return;
    auto* desc = record<DRV_COLORDESC_T>();
    if (!exchangeCompound(false, V4L2_CID_KYN_COLOR_DESC, desc, KYN_COLOR_DESC_SIZE))
        VLOGE << "ColorAspect updateFromDriver fail." << std::endl;
    VLOGD << "updateFromDriver "
          << "u4ColorPrimaries: " << desc->u4ColorPrimaries << ", "
          << "u4TransformCharacter: " << desc->u4TransformCharacter << ", "
          << "u4MatrixCoeffs: " << desc->u4MatrixCoeffs << ", "
          << "u4FullRange: " << desc->u4FullRange << ", " << std::endl;
}

// SecureMode -------------------------------------------------------------------------

SecureMode::SecureMode() : V4L2ConfigHelper(sizeof(v4l2_control)) {
    mLogger.setTag("SecureMode");
    indices = {V4L2_CID_KYN_SECURE_MODE, V4L2_CID_KYN_SECURE_MODE_2};
    phase = PHASE_INIT;
}

// Both control ids get the same value, in the order of indices; 0 is sent like any other value.
void SecureMode::updateToDriver() {
    for (uint32_t id : indices) sendControl(id, word(offsetof(v4l2_control, value)));
}

// InputStreamParam -------------------------------------------------------------------

InputStreamParam::InputStreamParam() : V4L2ConfigHelper(sizeof(v4l2_streamparm)) {
    mLogger.setTag("InputStreamParam");
    phase = PHASE_INIT | PHASE_RUNNING;
}

// Sends the frame rate as a time per frame: a denominator of 30 becomes 1/30 second. A record
// without a rate sends nothing but still counts as handled.
void InputStreamParam::updateToDriver() {
    if (!device || !device->isEncoder) return;
    if (!dirty) {
        VLOGD << "Not dirty!! Not going to update to driver" << std::endl;
        return;
    }
    auto* parm = record<v4l2_streamparm>();
    VLOGD << "updateToDriver "
          << "mem->parm.output.timeperframe.denominator: "
          << parm->parm.output.timeperframe.denominator << ", " << std::endl;
    // No rate yet: the driver keeps its own rather than being sent 1/0.
    if (parm->parm.output.timeperframe.denominator != 0) {
        // The V4L2 parm union is read according to type, so the type must be set before the
        // request.
        parm->type = device->inputBufferType;
        parm->parm.output.timeperframe.numerator = 1;
        // VIDIOC_S_PARM also writes the driver's answer into the struct it is given. The copy
        // takes that answer, and the record keeps the rate that was asked for.
        auto copy = std::make_shared<v4l2_streamparm>(*parm);
        request<VIDIOC_S_PARM>(copy);
    }
    dirty = false;
}

// Reads the rate into a zeroed copy first and overwrites the record only on success, so the record
// never holds a half-filled answer.
void InputStreamParam::updateFromDriver() {
    if (!device || !device->isEncoder) return;
    auto* parm = record<v4l2_streamparm>();
    auto copy = std::make_shared<v4l2_streamparm>();
    copy->type = device->inputBufferType;
    // A failed read leaves the record as it was.
    if (request<VIDIOC_G_PARM>(copy)) *parm = *copy;
}

// OperatingRate, RealTimePriority -----------------------------------------------------

OperatingRate::OperatingRate() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("OperatingRate");
    phase = PHASE_INIT;
}

void OperatingRate::updateToDriver() {
    if (!device) return;
    // Encoder and decoder have separate control ids for the same setting; the record's value goes
    // out unchanged, 0 included.
    sendControl(
            device->isEncoder ? V4L2_CID_KYN_VENC_OPERATING_RATE : V4L2_CID_KYN_VDEC_OPERATING_RATE,
            word(offsetof(v4l2_ext_control, value)));
}

RealTimePriority::RealTimePriority() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("RealTimePriority");
    phase = PHASE_INIT;
}

void RealTimePriority::updateToDriver() {
    if (!device || device->isEncoder) return;
    // The driver takes the priority with its sign turned: a record of 1 is sent as -1, and 0 stays
    // 0.
    sendControl(V4L2_CID_KYN_VDEC_REAL_TIME_PRIORITY, -word(offsetof(v4l2_ext_control, value)));
}

// Profile, Level ---------------------------------------------------------------------

Profile::Profile() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("Profile");
    // V4L2 has a separate profile control for MPEG-4, H.264 and HEVC, and the values of one are
    // not valid for another.
    indices = {V4L2_CID_MPEG_VIDEO_MPEG4_PROFILE, V4L2_CID_MPEG_VIDEO_H264_PROFILE,
               V4L2_CID_MPEG_VIDEO_HEVC_PROFILE};
    phase = PHASE_INIT | PHASE_SEQUENCE;
}

Level::Level() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("Level");
    // The same three codecs as in Profile, with their level controls.
    indices = {V4L2_CID_MPEG_VIDEO_MPEG4_LEVEL, V4L2_CID_MPEG_VIDEO_H264_LEVEL,
               V4L2_CID_MPEG_VIDEO_HEVC_LEVEL};
    phase = PHASE_INIT | PHASE_SEQUENCE;
}

// InputBufferCount, OutputBufferCount -------------------------------------------------

// Not at driver initialisation: buffers requested there would come before the formats, which
// a driver refuses while it holds buffers. The engine's start asks for the pool sizes itself,
// after the formats.
InputBufferCount::InputBufferCount() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("InputBufferCount");
    phase = PHASE_SEQUENCE;
}

// A count below 1 means that no pool size was asked for, so the device keeps the one it has.
void InputBufferCount::updateToDriver() {
    const int32_t count = word(offsetof(v4l2_ext_control, value));
    if (device && count >= 1) device->setInputSlotCount(count);
}

// The record takes the device's suggestion only if it is at least 1; otherwise the earlier count
// stays readable.
void InputBufferCount::updateFromDriver() {
    if (!device) return;
    const int suggested = device->getSuggestedInputSlotCount();
    if (suggested >= 1) setWord(offsetof(v4l2_ext_control, value), suggested);
}

OutputBufferCount::OutputBufferCount() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("OutputBufferCount");
    phase = PHASE_SEQUENCE;
}

// Same rule as for the input count, on the output slots: 0 or a negative count changes nothing.
void OutputBufferCount::updateToDriver() {
    const int32_t count = word(offsetof(v4l2_ext_control, value));
    if (device && count >= 1) device->setOutputSlotCount(count);
}

void OutputBufferCount::updateFromDriver() {
    if (!device) return;
    const int suggested = device->getSuggestedOutputSlotCount();
    if (suggested >= 1) setWord(offsetof(v4l2_ext_control, value), suggested);
}

}  // namespace vcodec::v4l2
