// Encoder configuration items: scenario modes, QP control and adaptive resolution.
#pragma once

#include <vcodec/v4l2/V4L2ConfigHelper.h>

namespace vcodec::v4l2 {

// Sends the scenario control with its fixed mode number when its key is not 0.
class ScenarioModeItem : public V4L2ConfigHelper {
public:
    explicit ScenarioModeItem(int32_t mode);
    void updateToDriver() override;
    void updateFromDriver() override {}

private:
    int32_t mMode;
};

class WfdMode : public ScenarioModeItem {
public:
    WfdMode();
};
class VilteMode : public ScenarioModeItem {
public:
    VilteMode();
};
class SMVRMode : public ScenarioModeItem {
public:
    SMVRMode();
};
class HdrMode : public ScenarioModeItem {
public:
    HdrMode();
};
class WechatMode : public ScenarioModeItem {
public:
    WechatMode();
};

// Sends one control with its value at every start, 0 included.
class ValueControlItem : public V4L2ConfigHelper {
public:
    explicit ValueControlItem(uint32_t id, bool encoderOnly = false);
    void updateToDriver() override;
    void updateFromDriver() override {}

private:
    uint32_t mId;
    bool mEncoderOnly;
};

class HighqualityMode : public ValueControlItem {
public:
    HighqualityMode();
};
class DummyNalMode : public ValueControlItem {
public:
    DummyNalMode();
};
class QpCtrlMode : public ValueControlItem {
public:
    QpCtrlMode();
};
class VilteMaxWidth : public ValueControlItem {
public:
    VilteMaxWidth();
};
class VilteMaxHeight : public ValueControlItem {
public:
    VilteMaxHeight();
};

// QP values: the default apply (queued when changed).
class MaxQp : public V4L2ConfigHelper {
public:
    MaxQp();
    void updateFromDriver() override {}
};
class MinQp : public V4L2ConfigHelper {
public:
    MinQp();
    void updateFromDriver() override {}
};
class FrameLevelQp : public V4L2ConfigHelper {
public:
    FrameLevelQp();
    void updateFromDriver() override {}
};
class IP_QpDelta : public V4L2ConfigHelper {
public:
    IP_QpDelta();
    void updateFromDriver() override {}
};

// Reads the driver's adaptive-resolution record while enabled; never sends it.
class VilteAdaptiveResolution : public V4L2ConfigHelper {
public:
    VilteAdaptiveResolution();
    void updateToDriver() override {}
    void updateFromDriver() override;
};

}  // namespace vcodec::v4l2
