#include <v4l2/EncoderModeItems.h>

#include <v4l2/KynVideoDev.h>

#include "V4L2Log.h"

namespace vcodec::v4l2 {
namespace {
constexpr size_t kControlValue = offsetof(v4l2_control, value);
}  // namespace

ScenarioModeItem::ScenarioModeItem(int32_t mode) : V4L2ConfigHelper(sizeof(v4l2_control)), mMode(mode) {
    indices = {V4L2_CID_KYN_VENC_SCENARIO};
    phase = PHASE_INIT;
}

void ScenarioModeItem::updateToDriver() {
    // Only whether the key is set counts; the control carries the scenario's number.
    if (word(kControlValue) == 0) return;
    sendControl(V4L2_CID_KYN_VENC_SCENARIO, mMode);
}

WfdMode::WfdMode() : ScenarioModeItem(KYN_VENC_SCENARIO_WFD) { V4L2_SET_TAG("WfdMode"); }
VilteMode::VilteMode() : ScenarioModeItem(KYN_VENC_SCENARIO_VILTE) { V4L2_SET_TAG("VilteMode"); }
SMVRMode::SMVRMode() : ScenarioModeItem(KYN_VENC_SCENARIO_SMVR) { V4L2_SET_TAG("SMVRMode"); }
HdrMode::HdrMode() : ScenarioModeItem(KYN_VENC_SCENARIO_HDR) { V4L2_SET_TAG("HDRMode"); }
WechatMode::WechatMode() : ScenarioModeItem(KYN_VENC_SCENARIO_WECHAT) { V4L2_SET_TAG("WechatMode"); }

ValueControlItem::ValueControlItem(uint32_t id, bool encoderOnly)
    : V4L2ConfigHelper(sizeof(v4l2_control)), mId(id), mEncoderOnly(encoderOnly) {
    phase = PHASE_INIT;
}

void ValueControlItem::updateToDriver() {
    if (!device || (mEncoderOnly && !device->isEncoder)) return;
    sendControl(mId, word(kControlValue));
}

HighqualityMode::HighqualityMode() : ValueControlItem(V4L2_CID_KYN_VENC_HIGH_QUALITY) {
    V4L2_SET_TAG("HighqualityMode");
}
DummyNalMode::DummyNalMode() : ValueControlItem(V4L2_CID_KYN_VENC_DUMMY_NAL, true) { V4L2_SET_TAG("DummyNalMode"); }
QpCtrlMode::QpCtrlMode() : ValueControlItem(V4L2_CID_KYN_VENC_QP_CTRL_MODE) { V4L2_SET_TAG("QpCtrlMode"); }
VilteMaxWidth::VilteMaxWidth() : ValueControlItem(V4L2_CID_KYN_VENC_MAX_WIDTH) { V4L2_SET_TAG("VilteMaxWidth"); }
VilteMaxHeight::VilteMaxHeight() : ValueControlItem(V4L2_CID_KYN_VENC_MAX_HEIGHT) { V4L2_SET_TAG("VilteMaxHeight"); }

MaxQp::MaxQp() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    V4L2_SET_TAG("MaxQp");
    indices = {V4L2_CID_KYN_VENC_MAX_QP};
    phase = PHASE_INIT | PHASE_RUNNING;
}
MinQp::MinQp() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    V4L2_SET_TAG("MinQp");
    indices = {V4L2_CID_KYN_VENC_MIN_QP};
    phase = PHASE_INIT | PHASE_RUNNING;
}
FrameLevelQp::FrameLevelQp() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    V4L2_SET_TAG("FrameLevelQp");
    indices = {V4L2_CID_KYN_VENC_FRAME_QP};
    phase = PHASE_INIT | PHASE_RUNNING;
}
IP_QpDelta::IP_QpDelta() : V4L2ConfigHelper(sizeof(v4l2_ext_control)) {
    V4L2_SET_TAG("IP_QpDelta");
    indices = {V4L2_CID_KYN_VENC_IP_QP_DELTA};
    phase = PHASE_INIT | PHASE_RUNNING;
}

VilteAdaptiveResolution::VilteAdaptiveResolution() : V4L2ConfigHelper(sizeof(DRV_VILTE_RESOLUTION_T)) {
    V4L2_SET_TAG("VilteAdaptiveResolution");
    phase = PHASE_RUNNING;
}

void VilteAdaptiveResolution::updateFromDriver() {
    auto* r = record<DRV_VILTE_RESOLUTION_T>();
    if (r->isVilteOn == 0) {
        V4L2_LOG(4) << "updateFromDriver " << "mem->isVilteOn: " << 0 << ", " << std::endl;
        return;
    }
    if (!exchangeCompound(false, V4L2_CID_KYN_VENC_RESOLUTION_CHANGE, &r->width, KYN_RESOLUTION_CHANGE_SIZE))
        V4L2_LOG(1) << "VilteAdaptiveResolution updateFromDriver fail." << std::endl;
    V4L2_LOG(4) << "updateFromDriver " << "resolution_info->width: " << r->width << ", "
                << "resolution_info->height: " << r->height << ", " << "resolution_info->framerate: " << r->framerate
                << ", " << "resolution_info->resolutionchange: " << r->resolutionchange << ", " << std::endl;
}

}  // namespace vcodec::v4l2
