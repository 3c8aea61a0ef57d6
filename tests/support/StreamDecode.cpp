/*
 * Decodes a coded stream with libavcodec into separate Y, U and V planes, each picture with its
 * type and mean quantiser, and offers luma measures for checking the result. decodeStream feeds
 * one packet at a time and collects whatever pictures are ready after each, then drains the
 * decoder for the delayed ones. Every failure to decode shows up as an empty list.
 */
#include <testsupport/StreamDecode.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/video_enc_params.h>
}

namespace kyn::test {
namespace {

AVCodecID codecId(StreamCodec codec) {
    switch (codec) {
        case StreamCodec::kH264: return AV_CODEC_ID_H264;
        case StreamCodec::kHevc: return AV_CODEC_ID_HEVC;
        case StreamCodec::kMpeg4: return AV_CODEC_ID_MPEG4;
        case StreamCodec::kH263: return AV_CODEC_ID_H263;
    }
    return AV_CODEC_ID_NONE;
}

// The mean of the per-block quantisers the decoder exports, rounded, in the codec's own scale.
int quantiserOf(const AVFrame* frame, AVCodecID codec) {
    // The side data is there only when the context asks for it, as decodeStream does; without it
    // the result is -1.
    const AVFrameSideData* data = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!data) return -1;
    const auto* params = reinterpret_cast<const AVVideoEncParams*>(data->data);
    // The frame's own value stands when no blocks are exported. Otherwise each block adds its
    // delta: a base of 26 with deltas 0, 2 and 4 gives 28.
    double sum = params->qp;
    if (params->nb_blocks > 0) {
        sum = 0;
        for (unsigned int i = 0; i < params->nb_blocks; ++i) {
            sum += params->qp +
                   av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i)->delta_qp;
        }
        sum /= params->nb_blocks;
    }
    // MPEG-4 part 2 and H.263 quantisers are exported as the MPEG-2 scale, twice their own.
    if (params->type == AV_VIDEO_ENC_PARAMS_MPEG2 &&
        (codec == AV_CODEC_ID_MPEG4 || codec == AV_CODEC_ID_H263)) {
        sum /= 2;
    }
    return static_cast<int>(std::lround(sum));
}

void copyPlane(const uint8_t* source, int linesize, uint32_t width, uint32_t height,
               std::vector<uint8_t>* plane) {
    plane->resize(size_t(width) * height);
    for (uint32_t row = 0; row < height; ++row) {
        // Decoder rows may be padded, so source and destination advance by different steps: with
        // width 176 and linesize 192, row 1 is read at 192 and written at 176.
        std::memcpy(plane->data() + size_t(row) * width, source + size_t(row) * linesize, width);
    }
}

void receiveAll(AVCodecContext* context, AVFrame* frame, std::vector<DecodedPicture>* out) {
    // Any non-zero result ends the loop, whether the decoder wants more input, has finished or has
    // failed.
    while (avcodec_receive_frame(context, frame) == 0) {
        DecodedPicture picture;
        picture.width = frame->width;
        picture.height = frame->height;
        copyPlane(frame->data[0], frame->linesize[0], picture.width, picture.height, &picture.y);
        // Assumes 8-bit 4:2:0 frames, with chroma halved in both directions.
        copyPlane(frame->data[1], frame->linesize[1], picture.width / 2, picture.height / 2,
                  &picture.u);
        copyPlane(frame->data[2], frame->linesize[2], picture.width / 2, picture.height / 2,
                  &picture.v);
        picture.type = av_get_picture_type_char(frame->pict_type);
        picture.qp = quantiserOf(frame, context->codec_id);
        out->push_back(std::move(picture));
        av_frame_unref(frame);
    }
}

// Sends one packet; false when the decoder refused it.
bool send(AVCodecContext* context, AVPacket* packet, const std::vector<uint8_t>& front,
          const std::vector<uint8_t>& bytes) {
    // With nothing to send, this counts as a refusal without asking the decoder.
    if (front.empty() && bytes.empty()) return false;
    // av_new_packet also adds the zeroed padding that decoders may read beyond the end of the
    // data.
    if (av_new_packet(packet, static_cast<int>(front.size() + bytes.size())) != 0) return false;
    if (!front.empty()) std::memcpy(packet->data, front.data(), front.size());
    if (!bytes.empty()) std::memcpy(packet->data + front.size(), bytes.data(), bytes.size());
    const bool accepted = avcodec_send_packet(context, packet) == 0;
    // The decoder keeps its own reference to what it accepted, so the packet can be reused for the
    // next call.
    av_packet_unref(packet);
    return accepted;
}

}  // namespace

std::vector<DecodedPicture> decodeStream(StreamCodec codec, const std::vector<uint8_t>& headers,
                                         const std::vector<std::vector<uint8_t>>& packets,
                                         Headers placement, Refusal refusal) {
    std::vector<DecodedPicture> pictures;
    const AVCodec* decoder = avcodec_find_decoder(codecId(codec));
    if (!decoder) return pictures;
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    // Frame threading would hold pictures back by several packets; one thread avoids that delay.
    context->thread_count = 1;
    context->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (placement == Headers::kOutOfBand && !headers.empty()) {
        // The context frees extradata itself, so it has to come from the av_malloc family, and it
        // needs zeroed padding at its end.
        context->extradata =
                static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, headers.data(), headers.size());
        context->extradata_size = static_cast<int>(headers.size());
    }
    if (avcodec_open2(context, decoder, nullptr) != 0) {
        avcodec_free_context(&context);
        return pictures;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const std::vector<uint8_t> none;
    bool failed = false;
    for (size_t i = 0; i < packets.size() && !failed; ++i) {
        // In-band headers are joined to the first packet only: 30 header bytes and a 500-byte
        // packet are sent as 530.
        const std::vector<uint8_t>& front =
                placement == Headers::kInBand && i == 0 ? headers : none;
        // Under kFail a refusal ends the loop and later empties the result; otherwise decoding
        // goes on with the next packet.
        if (!send(context, packet, front, packets[i])) failed = refusal == Refusal::kFail;
        receiveAll(context, frame, &pictures);
    }
    if (!failed) {
        // A null packet tells the decoder that the stream has ended, so it releases the pictures
        // it held back for reordering.
        avcodec_send_packet(context, nullptr);
        receiveAll(context, frame, &pictures);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (failed) pictures.clear();
    return pictures;
}

// Needs a non-zero size and a y plane of width times height bytes, since the divisor comes from
// the dimensions.
double meanLuma(const Yuv420& picture) {
    double sum = 0;
    for (uint8_t value : picture.y) sum += value;
    return sum / (double(picture.width) * picture.height);
}

double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Planes that cannot be compared score 0, so a minimum-quality check fails on them.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    // Identical planes would divide by zero, so they get 99. A mean squared error of 1 gives about
    // 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kyn::test
