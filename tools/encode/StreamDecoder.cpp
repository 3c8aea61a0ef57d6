/*
 * Pulls pictures out of a coded stream on demand: next() runs feed() until a picture is queued,
 * feed() cuts file chunks into packets with the parser, and send() hands a packet to the decoder
 * and lets receive() drain the resulting frames into mPictures. One packet may yield no frame or
 * several, so the queue separates reading from delivery. At the end of the file the parser is
 * flushed first and the decoder second, since the parser may still hold the last packet. A failing
 * step leaves its reason in mError and returns false up to next().
 */
#include "StreamDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <cerrno>
#include <cstring>
#include <vector>

namespace kyn::encode {
namespace {

constexpr size_t kChunk = 64 * 1024;

// HEIF pictures here are HEVC coded, so both values share one decoder. A value outside the enum
// gives AV_CODEC_ID_NONE, for which no decoder is found, and Open() then refuses it.
AVCodecID CodecId(Codec codec) {
    switch (codec) {
        case Codec::kAvc: return AV_CODEC_ID_H264;
        case Codec::kHevc:
        case Codec::kHeif: return AV_CODEC_ID_HEVC;
        case Codec::kMpeg4: return AV_CODEC_ID_MPEG4;
        case Codec::kH263: return AV_CODEC_ID_H263;
    }
    return AV_CODEC_ID_NONE;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Packs a plane whose rows may be padded: with width 176 and stride 192, row 2 is read at offset
// 384 and written at 352. The signed offset also allows a negative stride. The destination must
// already hold width * height bytes.
void CopyPlane(const uint8_t* source, int stride, uint32_t width, uint32_t height,
               std::vector<uint8_t>* destination) {
    for (uint32_t row = 0; row < height; ++row) {
        memcpy(destination->data() + size_t(row) * width, source + ptrdiff_t(row) * stride, width);
    }
}

}  // namespace

std::unique_ptr<StreamDecoder> StreamDecoder::Open(Codec codec, const std::string& path,
                                                   std::string* error) {
    // Owned from the start, so each early return below runs the destructor, which copes with
    // members that are still null.
    std::unique_ptr<StreamDecoder> decoder(new StreamDecoder);
    decoder->mFile = fopen(path.c_str(), "rb");
    if (decoder->mFile == nullptr) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return nullptr;
    }
    const AVCodec* avCodec = avcodec_find_decoder(CodecId(codec));
    decoder->mParser = av_parser_init(CodecId(codec));
    decoder->mContext = avCodec ? avcodec_alloc_context3(avCodec) : nullptr;
    decoder->mFrame = av_frame_alloc();
    decoder->mPacket = av_packet_alloc();
    if (avCodec == nullptr || decoder->mParser == nullptr || decoder->mContext == nullptr ||
        decoder->mFrame == nullptr || decoder->mPacket == nullptr) {
        *error = std::string("libavcodec has no ") + CodecName(codec) + " decoder";
        return nullptr;
    }
    const int status = avcodec_open2(decoder->mContext, avCodec, nullptr);
    if (status < 0) {
        *error = "cannot open the decoder: " + AvError(status);
        return nullptr;
    }
    return decoder;
}

StreamDecoder::~StreamDecoder() {
    if (mParser) av_parser_close(mParser);
    avcodec_free_context(&mContext);
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    if (mFile) fclose(mFile);
}

bool StreamDecoder::send(AVPacket* packet) {
    const int status = avcodec_send_packet(mContext, packet);
    // AVERROR_EOF only says that the decoder was already flushed, so it does not count as a
    // failure.
    if (status < 0 && status != AVERROR_EOF) {
        mError = "the stream does not decode: " + AvError(status);
        return false;
    }
    return receive();
}

bool StreamDecoder::receive() {
    for (;;) {
        const int status = avcodec_receive_frame(mContext, mFrame);
        // EAGAIN means the decoder wants more input, EOF that it is drained. Looping until one of
        // them shows up leaves the decoder able to take the next packet, so send() does not have
        // to retry.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) {
            mError = "the stream does not decode: " + AvError(status);
            return false;
        }
        // Both formats have the same three 8-bit planes with halved chroma; the J variant differs
        // only in its sample range, which the copy leaves as it is.
        if (mFrame->format != AV_PIX_FMT_YUV420P && mFrame->format != AV_PIX_FMT_YUVJ420P) {
            const char* name = av_get_pix_fmt_name(AVPixelFormat(mFrame->format));
            mError = std::string("a decoded picture is ") + (name ? name : "?") +
                     ", not 8-bit 4:2:0";
            av_frame_unref(mFrame);
            return false;
        }
        Picture picture = Picture::Blank(uint32_t(mFrame->width), uint32_t(mFrame->height));
        CopyPlane(mFrame->data[0], mFrame->linesize[0], picture.width, picture.height, &picture.y);
        CopyPlane(mFrame->data[1], mFrame->linesize[1], picture.chromaWidth(),
                  picture.chromaHeight(), &picture.u);
        CopyPlane(mFrame->data[2], mFrame->linesize[2], picture.chromaWidth(),
                  picture.chromaHeight(), &picture.v);
        mPictures.push_back(std::move(picture));
        av_frame_unref(mFrame);
    }
}

bool StreamDecoder::feed() {
    // The parser may read past the end of its input, so the chunk carries the zeroed padding
    // libavcodec demands. Only kChunk bytes are filled from the file.
    std::vector<uint8_t> chunk(kChunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const size_t got = fread(chunk.data(), 1, kChunk, mFile);
    if (got == 0) mFileDone = true;
    const uint8_t* data = chunk.data();
    size_t left = got;
    // With nothing left, the parser is called once more with no data to give out its last packet.
    do {
        uint8_t* packetData = nullptr;
        int packetSize = 0;
        // The parser may stop at a packet boundary before using up the chunk, so the loop goes on
        // from data + used. A packet that spans chunks is kept inside the parser until a later
        // call completes it.
        const int used = av_parser_parse2(mParser, mContext, &packetData, &packetSize, data,
                                          int(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            mError = "the stream does not parse: " + AvError(used);
            return false;
        }
        data += used;
        left -= size_t(used);
        if (packetSize > 0) {
            mPacket->data = packetData;
            mPacket->size = packetSize;
            if (!send(mPacket)) return false;
        }
    } while (left > 0);
    // The null packet switches the decoder to draining, which releases the frames it held back for
    // reordering. mFlushed makes this happen once and ends the loop in next().
    if (mFileDone && !mFlushed) {
        mFlushed = true;
        return send(nullptr);
    }
    return true;
}

StreamDecoder::Result StreamDecoder::next(Picture* picture) {
    // Pictures already queued are handed out before more of the file is read. kEnd needs both an
    // empty queue and a flushed decoder.
    while (mPictures.empty() && !mFlushed) {
        if (!feed()) return Result::kError;
    }
    if (mPictures.empty()) return Result::kEnd;
    *picture = std::move(mPictures.front());
    mPictures.pop_front();
    return Result::kPicture;
}

}  // namespace kyn::encode
