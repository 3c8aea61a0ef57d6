// The Encoder over one libavcodec encoder context.
#pragma once

#include <enccore/Encoder.h>

#include "PictureReader.h"

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kyn::enccore {

class LavcEncoder final : public Encoder {
public:
    static std::unique_ptr<Encoder> open(const Settings& settings, std::string* error);
    ~LavcEncoder() override;

    Status encode(const Picture& picture) override;
    Status drain() override;
    bool hasUnit() const override { return mWaitingCount > 0; }
    Status takeUnit(const OutputBuffer& out, Unit* unit) override;
    void discardUnit() override;
    bool setBitrate(uint32_t bitsPerSecond) override;
    void requestKeyFrame() override { mKeyFrameRequested = true; }
    bool setFrameQp(int32_t qp) override;
    const std::vector<std::string>& ignoredSettings() const override { return mIgnored; }
    std::vector<uint8_t> codecConfig() const override { return mCodecConfig; }
    const Settings& settings() const override { return mSettings; }
    const std::string& lastError() const override { return mLastError; }

private:
    // A unit waiting to be taken: stream headers, or a coded picture held in a packet.
    struct Waiting {
        UnitKind kind;
        AVPacket* packet;
        int64_t timestampUs;
    };

    explicit LavcEncoder(const Settings& settings);
    bool allocate(std::string* error);
    AVFrame* writableFrame();
    void pushWaiting(const Waiting& waiting);
    Waiting popWaiting();
    // Moves every packet the codec has ready into the waiting queue while packet slots are free.
    Status collect();
    static int getPacketBuffer(AVCodecContext* context, AVPacket* packet, int flags);
    Status fail(Status status, std::string why);
    void noteIgnored(const std::string& what);

    const Settings mSettings;
    const PictureReader mReader;
    AVCodecContext* mContext = nullptr;
    std::vector<AVFrame*> mFrames;
    AVBufferPool* mPacketPool = nullptr;
    size_t mPacketPoolBytes = 0;
    std::vector<AVPacket*> mFreePackets;
    std::vector<Waiting> mWaiting;  // ring
    size_t mWaitingHead = 0;
    size_t mWaitingCount = 0;
    std::vector<int64_t> mTimestamps;  // ring, by picture number
    int64_t mNextPictureNumber = 0;
    bool mCodecHasOutput = false;  // a packet may be ready in the codec
    bool mConfigQueued = false;
    bool mDraining = false;
    bool mKeyFrameRequested = false;
    int32_t mFrameQp = -1;
    std::vector<uint8_t> mCodecConfig;
    std::vector<std::string> mIgnored;
    std::string mLastError;
};

}  // namespace kyn::enccore
