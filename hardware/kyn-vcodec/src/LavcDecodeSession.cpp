// The node's decoder on libavcodec.
#include <vcodec/v4l2/KynVideoDev.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "DecodeSession.h"

namespace kyn::vcodec_driver {
namespace {

// Leaves |*id| unset when it returns false, so a caller must test the result first. Both HEVC
// names lead to the same decoder.
bool codecOf(uint32_t fourcc, AVCodecID* id) {
    switch (fourcc) {
        case V4L2_PIX_FMT_H264: *id = AV_CODEC_ID_H264; return true;
        case V4L2_PIX_FMT_H265:
        case V4L2_PIX_FMT_HEVC: *id = AV_CODEC_ID_HEVC; return true;
        case V4L2_PIX_FMT_MPEG4: *id = AV_CODEC_ID_MPEG4; return true;
        case V4L2_PIX_FMT_H263: *id = AV_CODEC_ID_H263; return true;
        default: return false;
    }
}

// Packs the rows without padding: a decoder's stride may be larger than the width. With width 100
// and stride 128, row 2 is read at byte 256 and written at byte 200.
void copyPlane(const uint8_t* src, int stride, uint32_t width, uint32_t height,
               std::vector<uint8_t>* dst) {
    dst->resize(static_cast<size_t>(width) * height);
    for (uint32_t row = 0; row < height; ++row)
        memcpy(dst->data() + static_cast<size_t>(row) * width,
               src + static_cast<ptrdiff_t>(row) * stride, width);
}

class LavcDecodeSession : public DecodeSession {
public:
    explicit LavcDecodeSession(AVCodecID id) : mId(id) {}
    ~LavcDecodeSession() override { close(); }

    // A failure part way leaves what was allocated in the members, where close() frees it from the
    // destructor.
    bool open() {
        const AVCodec* codec = avcodec_find_decoder(mId);
        if (!codec) return false;
        mCtx = avcodec_alloc_context3(codec);
        mPacket = av_packet_alloc();
        mFrame = av_frame_alloc();
        if (!mCtx || !mPacket || !mFrame) return false;
        // Pictures come out as soon as they are decoded, as from hardware without reordering.
        mCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Frame threads would each hold back a picture, which would undo the low delay.
        mCtx->thread_count = 1;
        return avcodec_open2(mCtx, codec, nullptr) == 0;
    }

    Result decode(const uint8_t* data, size_t size, int64_t ts, bool headers,
                  std::vector<DecodedFrame>* out) override {
        // A drained decoder takes no more packets, so it has to be rebuilt first.
        if (mDrained) reopen();
        if (av_new_packet(mPacket, static_cast<int>(size)) != 0) return Result::kError;
        // The copy is needed because libavcodec may read past the end of the data; av_new_packet()
        // adds the padding for that.
        memcpy(mPacket->data, data, size);
        mPacket->pts = ts;
        const int r = avcodec_send_packet(mCtx, mPacket);
        // Sending does not take over the packet, so its data is released here and |mPacket| can be
        // reused.
        av_packet_unref(mPacket);
        if (!collect(out)) return Result::kError;
        // Without a coded size the decoder has seen no usable headers yet.
        const bool sized = mCtx->width > 0 && mCtx->height > 0;
        // Headers alone give no picture, which the decoder may report as a failure; bad
        // headers show with the first picture.
        if (headers) return Result::kOk;
        // Tested before |r|, so a packet that fails before any headers counts as missing headers,
        // not as an error.
        if (!sized) return Result::kNoHeader;
        if (r < 0 && r != AVERROR(EAGAIN)) return Result::kError;
        return Result::kOk;
    }

    void drain(std::vector<DecodedFrame>* out) override {
        if (mDrained) return;
        // A null packet marks the end of the stream and makes the decoder give up the pictures it
        // still holds.
        avcodec_send_packet(mCtx, nullptr);
        collect(out);
        mDrained = true;
    }

    void flush() override {
        if (mDrained) {
            reopen();
        } else {
            avcodec_flush_buffers(mCtx);
        }
    }

private:
    // Any nonzero receive result ends the loop normally; false means only a picture of another
    // layout or without a size. Pictures already appended stay in |out|.
    bool collect(std::vector<DecodedFrame>* out) {
        while (avcodec_receive_frame(mCtx, mFrame) == 0) {
            const bool planar =
                    mFrame->format == AV_PIX_FMT_YUV420P || mFrame->format == AV_PIX_FMT_YUVJ420P;
            if (!planar || mFrame->width <= 0 || mFrame->height <= 0) {
                av_frame_unref(mFrame);
                return false;
            }
            DecodedFrame f;
            f.width = static_cast<uint32_t>(mFrame->width);
            f.height = static_cast<uint32_t>(mFrame->height);
            f.timestampUs = mFrame->pts;
            copyPlane(mFrame->data[0], mFrame->linesize[0], f.width, f.height, &f.y);
            // Chroma is half size rounded up, so an odd edge keeps its sample: width 175 gives 88.
            copyPlane(mFrame->data[1], mFrame->linesize[1], (f.width + 1) / 2, (f.height + 1) / 2,
                      &f.u);
            copyPlane(mFrame->data[2], mFrame->linesize[2], (f.width + 1) / 2, (f.height + 1) / 2,
                      &f.v);
            out->push_back(std::move(f));
            av_frame_unref(mFrame);
        }
        return true;
    }

    // The free functions accept null and reset the pointers, so this works after a partial open()
    // and before another one.
    void close() {
        av_frame_free(&mFrame);
        av_packet_free(&mPacket);
        avcodec_free_context(&mCtx);
    }

    // After a drain the stream starts again, headers included.
    void reopen() {
        close();
        mDrained = false;
        open();
    }

    AVCodecID mId;
    AVCodecContext* mCtx = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    bool mDrained = false;
};

}  // namespace

std::unique_ptr<DecodeSession> makeDecodeSession(uint32_t fourcc) {
    AVCodecID id;
    if (!codecOf(fourcc, &id)) return nullptr;
    auto session = std::make_unique<LavcDecodeSession>(id);
    if (!session->open()) return nullptr;
    return session;
}

}  // namespace kyn::vcodec_driver
