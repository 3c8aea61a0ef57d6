/*
 * Decodes H.264 units with libavcodec and returns the size and mean luma of each picture.
 * decodeH264 sends one packet per unit and lets collect drain the decoder after each, then sends a
 * null packet for the pictures still held back. A packet the decoder refuses empties the whole
 * result, and a missing H.264 decoder gives an empty one too.
 */
#include "DecodeCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vcodec::v4l2::test {
namespace {

void collect(AVCodecContext* ctx, AVFrame* frame, std::vector<DecodedPicture>* out) {
    while (avcodec_receive_frame(ctx, frame) == 0) {
        DecodedPicture p;
        p.width = frame->width;
        p.height = frame->height;
        double sum = 0;
        // Rows are linesize[0] bytes apart, which can be more than the width, so padding is
        // stepped over and left out of the mean.
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
        p.meanLuma = sum / (frame->width * frame->height);
        out->push_back(p);
    }
}

}  // namespace

std::vector<DecodedPicture> decodeH264(const std::vector<uint8_t>& config,
                                       const std::vector<std::vector<uint8_t>>& units) {
    std::vector<DecodedPicture> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = avcodec_open2(ctx, codec, nullptr) == 0;
    for (size_t i = 0; ok && i < units.size(); ++i) {
        // Annex-B stream: the headers go in front of the first unit.
        std::vector<uint8_t> bytes = i == 0 ? config : std::vector<uint8_t>();
        bytes.insert(bytes.end(), units[i].begin(), units[i].end());
        if (av_new_packet(packet, static_cast<int>(bytes.size())) != 0) break;
        std::copy(bytes.begin(), bytes.end(), packet->data);
        ok = avcodec_send_packet(ctx, packet) == 0;
        av_packet_unref(packet);
        collect(ctx, frame, &out);
    }
    if (ok) {
        // The null packet starts draining; without it pictures kept for reordering would be lost.
        avcodec_send_packet(ctx, nullptr);
        collect(ctx, frame, &out);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    if (!ok) out.clear();
    return out;
}

}  // namespace vcodec::v4l2::test
