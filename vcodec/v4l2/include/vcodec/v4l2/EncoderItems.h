// Encoder configuration items: rate control, GOP, headers and stream structure.
#pragma once

#include <vcodec/v4l2/V4L2ConfigHelper.h>

namespace vcodec::v4l2 {

// Default apply (queued control), on an encoder device only.
class EncoderQueuedItem : public V4L2ConfigHelper {
public:
    explicit EncoderQueuedItem(uint32_t id);
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class Bitrate : public EncoderQueuedItem {
public:
    Bitrate();
};

class Gop : public EncoderQueuedItem {
public:
    Gop();
};

class IntraFrameInterval : public EncoderQueuedItem {
public:
    IntraFrameInterval();
};

class BitrateMode : public V4L2ConfigHelper {
public:
    BitrateMode();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class Quality : public V4L2ConfigHelper {
public:
    Quality();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// Applied whenever its value is pushed; each request forces one key frame and is consumed.
class RequestSyncFrame : public V4L2ConfigHelper {
public:
    RequestSyncFrame();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class PrependHeader : public V4L2ConfigHelper {
public:
    PrependHeader();
    void updateToDriver() override;
    void updateFromDriver() override;
};

class BFrameCount : public V4L2ConfigHelper {
public:
    struct GopInfo {
        uint32_t syncFrameInterval;
        uint32_t iFrameInterval;
        uint32_t bFrameCount;
    };
    BFrameCount();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class TileLayout : public V4L2ConfigHelper {
public:
    TileLayout();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class TemporalLayering : public V4L2ConfigHelper {
public:
    TemporalLayering();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class MaxReferenceCount : public V4L2ConfigHelper {
public:
    MaxReferenceCount();
};

class KynVencDynamicRefpInfo : public V4L2ConfigHelper {
public:
    KynVencDynamicRefpInfo();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class InputBufferCrop : public V4L2ConfigHelper {
public:
    InputBufferCrop();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// HEVC tier; sent only for a codec whose name holds "hevc".
class LevelTier : public V4L2ConfigHelper {
public:
    LevelTier();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

}  // namespace vcodec::v4l2
