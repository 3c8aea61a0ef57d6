// The configuration items every V4L2 engine has.
#pragma once

#include <vcodec/v4l2/V4L2ConfigHelper.h>

namespace vcodec::v4l2 {

// Colour description and HDR static information (private compound control); the
// encoder sends it, the decoder reads it.
class ColorAspect : public V4L2ConfigHelper {
public:
    ColorAspect();
    void updateToDriver() override;
    void updateFromDriver() override;
};

class SecureMode : public V4L2ConfigHelper {
public:
    SecureMode();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// The frame rate as the input queue's time per frame.
class InputStreamParam : public V4L2ConfigHelper {
public:
    InputStreamParam();
    void updateToDriver() override;
    void updateFromDriver() override;
};

class OperatingRate : public V4L2ConfigHelper {
public:
    OperatingRate();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class RealTimePriority : public V4L2ConfigHelper {
public:
    RealTimePriority();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// Sent under the MPEG-4, H.264 and HEVC control ids alike.
class Profile : public V4L2ConfigHelper {
public:
    Profile();
};

class Level : public V4L2ConfigHelper {
public:
    Level();
};

class InputBufferCount : public V4L2ConfigHelper {
public:
    InputBufferCount();
    void updateToDriver() override;
    void updateFromDriver() override;
};

class OutputBufferCount : public V4L2ConfigHelper {
public:
    OutputBufferCount();
    void updateToDriver() override;
    void updateFromDriver() override;
};

}  // namespace vcodec::v4l2
