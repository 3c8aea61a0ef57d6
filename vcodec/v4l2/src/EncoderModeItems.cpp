/*
 * Sends encoder modes and quantiser limits, and reads back resolution changes. Scenario items use
 * their record as a switch and send a fixed number, while value items send the record's value
 * itself; the small classes below them supply only the number or control id and a log tag. The
 * quantiser items name their control in indices and leave the sending to the base class.
 * VilteAdaptiveResolution goes the other way, from driver to record.
 */
#include <vcodec/v4l2/EncoderModeItems.h>

#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {
constexpr size_t kControlValue = offsetof(v4l2_control, value);
}  // namespace

// All scenarios share one control, told apart by mode. If two scenario items are set, the one sent
// last stands.
ScenarioModeItem::ScenarioModeItem(int32_t mode)
    : V4L2ConfigHelper(sizeof(v4l2_control)), mMode(mode) {
    indices = {V4L2_CID_KYN_VENC_SCENARIO};
    phase = PHASE_INIT;
}

void ScenarioModeItem::updateToDriver() {
    // Only whether the key is set counts; the control carries the scenario's number.
    if (word(kControlValue) == 0) return;
    // A record of 1 or 7 sends the same mMode.
    sendControl(V4L2_CID_KYN_VENC_SCENARIO, mMode);
}

WfdMode::WfdMode() : ScenarioModeItem(KYN_VENC_SCENARIO_WFD) { mLogger.setTag("WfdMode"); }
VilteMode::VilteMode() : ScenarioModeItem(KYN_VENC_SCENARIO_VILTE) { mLogger.setTag("VilteMode"); }
SMVRMode::SMVRMode() : ScenarioModeItem(KYN_VENC_SCENARIO_SMVR) { mLogger.setTag("SMVRMode"); }
HdrMode::HdrMode() : ScenarioModeItem(KYN_VENC_SCENARIO_HDR) { mLogger.setTag("HDRMode"); }
WechatMode::WechatMode() : ScenarioModeItem(KYN_VENC_SCENARIO_WECHAT) {
    mLogger.setTag("WechatMode");
}

ValueControlItem::ValueControlItem(uint32_t id, bool encoderOnly)
    : V4L2ConfigHelper(sizeof(v4l2_control)), mId(id), mEncoderOnly(encoderOnly) {
    phase = PHASE_INIT;
}

// Unlike a scenario item, this sends 0 too, so a record that was never filled still reaches the
// driver. With mEncoderOnly set, a decoder is skipped.
void ValueControlItem::updateToDriver() {
    if (!device || (mEncoderOnly && !device->isEncoder)) return;
    sendControl(mId, word(kControlValue));
}

HighqualityMode::HighqualityMode() : ValueControlItem(V4L2_CID_KYN_VENC_HIGH_QUALITY) {
    mLogger.setTag("HighqualityMode");
}
DummyNalMode::DummyNalMode() : ValueControlItem(V4L2_CID_KYN_VENC_DUMMY_NAL, true) {
    mLogger.setTag("DummyNalMode");
}
QpCtrlMode::QpCtrlMode() : ValueControlItem(V4L2_CID_KYN_VENC_QP_CTRL_MODE) {
    mLogger.setTag("QpCtrlMode");
}
VilteMaxWidth::VilteMaxWidth() : ValueControlItem(V4L2_CID_KYN_VENC_MAX_WIDTH) {
    mLogger.setTag("VilteMaxWidth");
}
VilteMaxHeight::VilteMaxHeight() : ValueControlItem(V4L2_CID_KYN_VENC_MAX_HEIGHT) {
    mLogger.setTag("VilteMaxHeight");
}

MaxQp::MaxQp() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("MaxQp");
    indices = {V4L2_CID_KYN_VENC_MAX_QP};
    // Takes part in the running phase as well as at initialisation, so the limit can change during
    // a stream; the next three items do the same.
    phase = PHASE_INIT | PHASE_RUNNING;
}
MinQp::MinQp() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("MinQp");
    indices = {V4L2_CID_KYN_VENC_MIN_QP};
    phase = PHASE_INIT | PHASE_RUNNING;
}
FrameLevelQp::FrameLevelQp() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("FrameLevelQp");
    indices = {V4L2_CID_KYN_VENC_FRAME_QP};
    phase = PHASE_INIT | PHASE_RUNNING;
}
IP_QpDelta::IP_QpDelta() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    mLogger.setTag("IP_QpDelta");
    indices = {V4L2_CID_KYN_VENC_IP_QP_DELTA};
    phase = PHASE_INIT | PHASE_RUNNING;
}

VilteAdaptiveResolution::VilteAdaptiveResolution()
    : V4L2ConfigHelper(sizeof(DRV_VILTE_RESOLUTION_T)) {
    mLogger.setTag("VilteAdaptiveResolution");
    phase = PHASE_RUNNING;
}

// Does nothing until isVilteOn is set in the record, so other streams cost no driver call.
void VilteAdaptiveResolution::updateFromDriver() {
    auto* r = record<DRV_VILTE_RESOLUTION_T>();
    if (r->isVilteOn == 0) {
        VLOGD << "updateFromDriver "
              << "mem->isVilteOn: " << 0 << ", " << std::endl;
        return;
    }
    // The driver's bytes land from width onward, so the fields from there must keep the driver's
    // layout and have room for KYN_RESOLUTION_CHANGE_SIZE bytes.
    if (!exchangeCompound(false, V4L2_CID_KYN_VENC_RESOLUTION_CHANGE, &r->width,
                          KYN_RESOLUTION_CHANGE_SIZE))
        VLOGE << "VilteAdaptiveResolution updateFromDriver fail." << std::endl;
    VLOGD << "updateFromDriver "
          << "resolution_info->width: " << r->width << ", "
          << "resolution_info->height: " << r->height << ", "
          << "resolution_info->framerate: " << r->framerate << ", "
          << "resolution_info->resolutionchange: " << r->resolutionchange << ", " << std::endl;
}

}  // namespace vcodec::v4l2
