// Encoder parameter items.
#include <vcodec/proprietary/EncoderItems.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {

VilteMode::VilteMode() : ProprietaryConfigHelper(8) {
    mLogger.setTag("VilteMode");
    phase = 1;
}

void VilteMode::updateToDriver() {
    // The stored value is only a switch: a nonzero one sends the fixed 32, and 0 sends nothing, so
    // it does not undo an earlier request.
    if (!encoderDevice() || u64At(0) == 0) return;
    device->SetParam(VE_ENG_SET_TYPE_VILTE_MODE, makeParam(32, 4));
}

EncoderParam::EncoderParam() : ProprietaryConfigHelper(sizeof(VE_ENG_PARAM_ENC_FULL_T)) {
    mLogger.setTag("EncoderParam");
    phase = 1;
}

void EncoderParam::updateToDriver() {
    if (!encoderDevice()) return;
    auto* full = reinterpret_cast<VE_ENG_PARAM_ENC_FULL_T*>(data());
    // The first part of the record refers to the second by pointer; setting it before each push
    // keeps it aimed at this record's own storage.
    full->param.extra = &full->extra;
    const bool result = device->SetParam(VE_ENG_SET_TYPE_PARAM_ENC, record());
    // Overwritten on each push, so it tells about the latest parameters only.
    mAccepted = result;
    VLOGD << "updateToDriver VE_ENG_SET_TYPE_PARAM_ENC "
          << "result: " << result << ", "
          << "pixelFormat: " << full->param.pixelFormat << ", "
          << "profile: " << full->param.profile << ", "
          << "level: " << full->param.level << ", "
          << "pFrames: " << full->param.pFrames << ", "
          << "frameRate: " << full->param.frameRate << ", "
          << "width: " << full->param.pictureWidth << ", "
          << "height: " << full->param.pictureHeight << ", "
          << "bitrate: " << full->extra.bitrate << ", "
          << "bitrateMode: " << full->extra.bitrateMode << ", "
          << "intraPeriod: " << full->extra.intraPeriod << ", " << std::endl;
}

RecordSize::RecordSize() : ProprietaryConfigHelper(16) {
    mLogger.setTag("RecordSize");
    phase = 1;
}

void RecordSize::updateToDriver() {
    if (!encoderDevice()) return;
    const bool result = device->SetParam(VE_ENG_SET_TYPE_RECORD_SIZE, record());
    VLOGD << "updateToDriver VE_ENG_SET_TYPE_RECORD_SIZE"
          << "result: " << result << ", width: " << u32At(0) << ", height: " << u32At(4)
          << ", bufferWidth: " << u32At(8) << ", bufferHeight: " << u32At(12) << std::endl;
}

// The record is read differently in each direction. Going to the encoder, primaries, transfer and
// matrix are at 0, 4 and 8 and the range at 64; coming from the decoder, the range is at 0 and the
// other three follow at 4, 8 and 12. Bytes from one direction cannot be passed on unchanged in the
// other.
ColorAspect::ColorAspect() : ProprietaryConfigHelper(sizeof(DRV_HDR_STATIC_INFO_T)) {
    mLogger.setTag("ColorAspect");
    phase = 5;
}

void ColorAspect::updateToDriver() {
    if (!encoderDevice()) return;
    device->SetParam(VE_ENG_SET_TYPE_COLOR_DESC, record());
    VLOGD << "updateToDriver "
          << "primaries: " << u32At(0) << ", transfer: " << u32At(4) << ", matrix: " << u32At(8)
          << ", fullRange: " << u32At(64) << std::endl;
}

void ColorAspect::updateFromDriver() {
    // Reading applies to a decoder and writing to an encoder, so each step returns at once on the
    // other kind of device.
    if (!decoderDevice()) return;
    const bool result = device->GetParam(VD_ENG_GET_TYPE_COLOR_DESC, record());
    VLOGD << "updateFromDriver VD_ENG_COLORDESC_T "
          << "r_colordesc: " << result << ", fullRange: " << u32At(0) << ", primaries: " << u32At(4)
          << ", transfer: " << u32At(8) << ", matrix: " << u32At(12) << std::endl;
}

PrependHeader::PrependHeader() : ProprietaryConfigHelper(8) {
    mLogger.setTag("PrependHeader");
    phase = 3;
}

void PrependHeader::updateToDriver() {
    if (!encoderDevice()) return;
    device->setPrependHeaderToIdr(u64At(0) != 0);
    VLOGD << "updateToDriver VE_ENG_SET_TYPE_PREPEND_HEADER"
          << "*mem: " << u64At(0) << ", " << std::endl;
}

// Replaces the stored value with what the device reports, as exactly 0 or 1: a stored 5 asks for
// the header and reads back as 1 if the device has it on.
void PrependHeader::updateFromDriver() {
    if (!encoderDevice()) return;
    const uint64_t accepted = device->getPrependHeaderToIdr() ? 1 : 0;
    std::memcpy(data(), &accepted, sizeof(accepted));
    VLOGD << "updateFromDriver VE_ENG_SET_TYPE_PREPEND_HEADER"
          << "*mem: " << accepted << ", " << std::endl;
}

IdrFrameInterval::IdrFrameInterval() : ProprietaryConfigHelper(8) {
    mLogger.setTag("IdrFrameInterval");
    phase = 2;
    // Only the driver index is recorded here, while the other items of this unit call the device
    // in update steps of their own.
    indices.push_back(VE_ENG_SET_TYPE_IDR_PERIOD);
}

Bitrate::Bitrate() : ProprietaryConfigHelper(sizeof(__VE_ENG_PARAM_ENC_EXTRA_T)) {
    mLogger.setTag("Bitrate");
    phase = 2;
}

void Bitrate::updateToDriver() {
    if (!encoderDevice()) return;
    // The whole extra record goes to the driver, with the bitrate at offset 4, so its other fields
    // travel along with a new bitrate.
    const bool result = device->SetParam(VE_ENG_SET_TYPE_ADJUST_BITRATE, record());
    VLOGD << "updateToDriver VE_ENG_SET_TYPE_ADJUST_BITRATE"
          << "result: " << result << ", "
          << "bitrate: " << u32At(4) << ", " << std::endl;
}

ForceIntra::ForceIntra() : ProprietaryConfigHelper(8) {
    mLogger.setTag("ForceIntra");
    phase = 0;
    immediate = true;
}

void ForceIntra::updateToDriver() {
    if (!encoderDevice() || u64At(0) == 0) return;
    device->SetParam(VE_ENG_SET_TYPE_FORCE_INTRA, makeParam(1, 8));
    // A request is spent once sent: the record is cleared whatever the driver answered, so the
    // next update does not force another intra frame.
    std::memset(data(), 0, size());
}

WfdMode::WfdMode() : ProprietaryConfigHelper(8) {
    mLogger.setTag("WfdMode");
    phase = 1;
}

// Only a session that asked for Wi-Fi display is switched into it.
void WfdMode::updateToDriver() {
    if (!encoderDevice()) return;
    // Tested before the value is read, so an item without storage sends nothing.
    if (!data()) {
        VLOGD << "mem == nullptr" << std::endl;
        return;
    }
    if (u64At(0) == 0) return;
    device->SetParam(VE_ENG_SET_TYPE_WFD_MODE, makeParam(1, 4));
    VLOGD << "updateToDriver VE_ENG_SET_TYPE_WFD_MODE" << std::endl;
}

OperatingRate::OperatingRate() : ProprietaryConfigHelper(8) { phase = 3; }

void OperatingRate::updateToDriver() {
    if (!encoderDevice()) return;
    // The eight bytes go out as stored; a zero is sent like other values.
    device->SetParam(VE_ENG_SET_TYPE_OPERATING_RATE, record());
}

}  // namespace vcodec::proprietary
