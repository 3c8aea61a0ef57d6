#include "StreamDecoder.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/video_enc_params.h>
}

namespace vcodec::proprietary::test {
namespace {

AVCodecID codecOf(uint32_t videoFormat) {
    switch (videoFormat) {
        case 1: return AV_CODEC_ID_MPEG4;
        case 4: return AV_CODEC_ID_H263;
        case 11: return AV_CODEC_ID_HEVC;
        default: return AV_CODEC_ID_H264;
    }
}

// The mean of the per-block quantisers the decoder exports, rounded, in the codec's own scale.
int quantiserOf(const AVFrame* frame, AVCodecID codec) {
    const AVFrameSideData* data = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!data) return -1;
    const auto* params = reinterpret_cast<const AVVideoEncParams*>(data->data);
    double sum = params->qp;
    if (params->nb_blocks > 0) {
        sum = 0;
        for (unsigned int i = 0; i < params->nb_blocks; ++i) {
            sum += params->qp + av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i)->delta_qp;
        }
        sum /= params->nb_blocks;
    }
    // MPEG-4 part 2 and H.263 quantisers are exported as the MPEG-2 scale, twice their own.
    if (params->type == AV_VIDEO_ENC_PARAMS_MPEG2 && (codec == AV_CODEC_ID_MPEG4 || codec == AV_CODEC_ID_H263)) {
        sum /= 2;
    }
    return static_cast<int>(std::lround(sum));
}

void receive(AVCodecContext* context, AVFrame* frame, std::vector<DecodedPicture>& out) {
    const AVCodecID codec = context->codec_id;
    while (avcodec_receive_frame(context, frame) == 0) {
        DecodedPicture picture;
        picture.width = frame->width;
        picture.height = frame->height;
        picture.luma.resize(size_t(frame->width) * frame->height);
        for (int row = 0; row < frame->height; ++row) {
            std::memcpy(&picture.luma[size_t(row) * frame->width], frame->data[0] + size_t(row) * frame->linesize[0],
                        frame->width);
        }
        picture.type = av_get_picture_type_char(frame->pict_type);
        picture.qp = quantiserOf(frame, codec);
        out.push_back(std::move(picture));
    }
}

}  // namespace

std::vector<DecodedPicture> decodeStream(uint32_t videoFormat, const std::vector<uint8_t>& header,
                                         const std::vector<std::vector<uint8_t>>& units) {
    std::vector<DecodedPicture> out;
    const AVCodec* codec = avcodec_find_decoder(codecOf(videoFormat));
    if (!codec) return out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!header.empty()) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, header.data(), header.size());
        context->extradata_size = static_cast<int>(header.size());
    }
    context->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        for (const auto& unit : units) {
            if (unit.empty()) continue;
            av_new_packet(packet, static_cast<int>(unit.size()));
            std::memcpy(packet->data, unit.data(), unit.size());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            receive(context, frame, out);
        }
        avcodec_send_packet(context, nullptr);
        receive(context, frame, out);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return out;
}

std::vector<uint8_t> makePicture(uint32_t width, uint32_t height, uint32_t index) {
    std::vector<uint8_t> picture(size_t(width) * height * 3 / 2, 128);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            const double value = 110 + 50 * std::sin((col + 9.0 * index) / 11.0) * std::cos((row + 5.0 * index) / 13.0);
            picture[size_t(row) * width + col] = static_cast<uint8_t>(value);
        }
    }
    // A bright square that moves with the index tells neighbouring pictures apart.
    const uint32_t side = height / 4, left = (index * 13) % (width - side), top = (index * 7) % (height - side);
    for (uint32_t row = top; row < top + side; ++row) {
        std::memset(&picture[size_t(row) * width + left], 235, side);
    }
    return picture;
}

double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vcodec::proprietary::test
