// Decoder configuration items: the software buffer level, the wait-for-key-frame switch,
// the thumbnail mode, the output crop and the frame size. Each request is sent at once.
#pragma once

#include <vcodec/v4l2/V4L2ConfigHelper.h>

namespace vcodec::v4l2 {

// Every enqueue pass: how many pictures the client holds, as the driver counts its level.
class SwBufLevelIndex : public V4L2ConfigHelper {
public:
    SwBufLevelIndex();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class WaitKeyFrame : public V4L2ConfigHelper {
public:
    WaitKeyFrame();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class ThumbnailMode : public V4L2ConfigHelper {
public:
    ThumbnailMode();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// The visible rectangle of the decoded pictures, read back from the driver.
class OutputBufferCrop : public V4L2ConfigHelper {
public:
    OutputBufferCrop();
    void updateToDriver() override {}
    void updateFromDriver() override;
};

// The frame size as two controls of one id in one request: width, then height.
class SetFrameSize : public V4L2ConfigHelper {
public:
    SetFrameSize();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

}  // namespace vcodec::v4l2
