// Decoder entry points of the stand-in codec driver library. Bitstreams are decoded for real with
// libavcodec. As the hardware does, the library asks the engine for a picture buffer (through the
// registered frame-buffer callback) from inside a decode call, writes each decoded picture into
// one (YV12, luma stride = width), and keeps three queues the engine reads back: frames to show
// (get 2), frames it lets go of (get 3) and consumed inputs (get 21). The queues hold the
// library's own copies of the records, so nothing the engine frees is ever touched.
//
// Codec-specific data (ring-buffer flag 0x1) is kept and given to the decoder as its stream
// header. When the stream's size is not known from the header, the first picture tells it: that
// input comes back flagged 0x40 (resolution change), undecoded, and is decoded when pushed again.
//
// Script keys: "dec.fail.query", "dec.fail.create", "dec.fail.release", "dec.fail.init",
// "dec.fail.deinit", "dec.fail.decode" (calls with data; 2 means refused), "dec.fail.get",
// "dec.fail.set", each with "<key>.times" as on the encoder side.
// Counters: "dec.decoded" (pictures written), "dec.dropped" (pictures without a buffer).
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <vcodec/proprietary/DriverLibrary.h>

#include "Script.h"

#define VCENGINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace vcengine {
namespace {

constexpr uint32_t kOutputYv12 = 4;  // the decoder's output pixel format code

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Decoder {
    uint32_t videoFormat = 0;
    VD_ENG_FRAMEBUF_CALLBACK_T callback{};
    std::vector<uint8_t> header;               // codec-specific data of the stream
    AVCodecContext* context = nullptr;         // opened at the first picture
    Size size;                                 // the stream's size; 0 until known
    std::deque<__VD_ENG_FRAMEBUF_T> lent;      // lent, not written yet
    std::deque<__VD_ENG_FRAMEBUF_T> display;   // get 2
    std::deque<__VD_ENG_FRAMEBUF_T> released;  // get 3
    std::deque<__VD_ENG_RINGBUF_T> consumed;   // get 21
    // The records last handed out; the engine copies them before the next get.
    __VD_ENG_FRAMEBUF_T shown{}, freed{};
    __VD_ENG_RINGBUF_T given{};
};

std::map<Decoder*, std::unique_ptr<Decoder>>& decoders() {
    static std::map<Decoder*, std::unique_ptr<Decoder>> live;
    return live;
}

Decoder* lookup(VD_ENG_HANDLE_T handle) {
    auto* decoder = reinterpret_cast<Decoder*>(handle);
    return decoders().count(decoder) ? decoder : nullptr;
}

void logCall(const std::string& name) { State::record(state().calls, name); }

void logParam(uint32_t kind, uint32_t type, const void* bytes, size_t length) {
    ParamRecord record{kind, type, {}};
    if (bytes)
        record.bytes.assign(static_cast<const uint8_t*>(bytes),
                            static_cast<const uint8_t*>(bytes) + length);
    State::record(state().params, std::move(record));
}

AVCodecID codecOf(uint32_t videoFormat) {
    switch (videoFormat) {
        case VD_ENG_VIDEO_FORMAT_H264:
        case VD_ENG_VIDEO_FORMAT_H264_SEC: return AV_CODEC_ID_H264;
        case VD_ENG_VIDEO_FORMAT_HEVC:
        case VD_ENG_VIDEO_FORMAT_HEVC_SEC: return AV_CODEC_ID_HEVC;
        case VD_ENG_VIDEO_FORMAT_MPEG4: return AV_CODEC_ID_MPEG4;
        case VD_ENG_VIDEO_FORMAT_H263: return AV_CODEC_ID_H263;
        default: return AV_CODEC_ID_NONE;
    }
}

AVCodecContext* openContext(uint32_t videoFormat, const std::vector<uint8_t>& header) {
    const AVCodec* codec = avcodec_find_decoder(codecOf(videoFormat));
    if (!codec) return nullptr;
    av_log_set_level(AV_LOG_ERROR);  // a stream's start without its header is expected here
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return nullptr;
    if (!header.empty()) {
        context->extradata =
                static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, header.data(), header.size());
        context->extradata_size = static_cast<int>(header.size());
    }
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) != 0) avcodec_free_context(&context);
    return context;
}

bool sendBytes(AVCodecContext* context, const uint8_t* bytes, size_t size, int64_t pts) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool ok = false;
    if (av_new_packet(packet, static_cast<int>(size)) == 0) {
        std::memcpy(packet->data, bytes, size);
        packet->pts = pts;
        ok = avcodec_send_packet(context, packet) == 0;
    }
    av_packet_free(&packet);
    return ok;
}

// The stream's size from its header and, when given, one picture (decoded on a context of its own).
Size probe(uint32_t videoFormat, const std::vector<uint8_t>& header, const uint8_t* bytes,
           size_t size) {
    Size found;
    AVCodecContext* context = openContext(videoFormat, header);
    if (!context) return found;
    if (bytes && size) {
        sendBytes(context, bytes, size, 0);
        avcodec_send_packet(context, nullptr);
        AVFrame* frame = av_frame_alloc();
        if (frame && avcodec_receive_frame(context, frame) == 0) {
            found = {static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height)};
        }
        av_frame_free(&frame);
    } else if (context->width > 0 && context->height > 0) {
        found = {static_cast<uint32_t>(context->width), static_cast<uint32_t>(context->height)};
    }
    avcodec_free_context(&context);
    return found;
}

void closeSession(Decoder& decoder) {
    if (decoder.context) avcodec_free_context(&decoder.context);
    decoder.header.clear();
    decoder.size = {};
    decoder.lent.clear();
    decoder.display.clear();
    decoder.released.clear();
    decoder.consumed.clear();
    decoder.callback = {};
}

// One more picture buffer from the engine, asked for through its callback.
bool borrow(Decoder& decoder) {
    if (!decoder.callback.function) return false;
    __VD_ENG_FRAMEBUF_T* record = nullptr;
    decoder.callback.function(static_cast<unsigned long>(decoder.callback.context), &record, 0, 0,
                              nullptr);
    if (!record) return false;
    decoder.lent.push_back(*record);
    return true;
}

// Writes |frame| as YV12 into |target|; false when it does not fit or is not 4:2:0.
bool writePicture(const AVFrame* frame, __VD_ENG_FRAMEBUF_T& target) {
    const size_t width = static_cast<size_t>(frame->width),
                 height = static_cast<size_t>(frame->height);
    const bool planar420 =
            frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    auto* out = reinterpret_cast<uint8_t*>(target.va);
    if (!planar420 || !out || target.size < width * height * 3 / 2) return false;
    for (size_t row = 0; row < height; ++row) {
        std::memcpy(out + row * width, frame->data[0] + row * frame->linesize[0], width);
    }
    uint8_t* chroma = out + width * height;
    const size_t cw = width / 2, ch = height / 2;
    for (int plane : {2, 1}) {  // V, then U
        for (size_t row = 0; row < ch; ++row) {
            std::memcpy(chroma + row * cw, frame->data[plane] + row * frame->linesize[plane], cw);
        }
        chroma += cw * ch;
    }
    return true;
}

// Moves every picture the decoder has ready into lent buffers (borrowing more when needed).
void collect(Decoder& decoder) {
    AVFrame* frame = av_frame_alloc();
    while (frame && avcodec_receive_frame(decoder.context, frame) == 0) {
        if (decoder.lent.empty() && !borrow(decoder)) {
            state().counters["dec.dropped"]++;
            av_frame_unref(frame);
            continue;
        }
        __VD_ENG_FRAMEBUF_T target = decoder.lent.front();
        decoder.lent.pop_front();
        target.timestamp = static_cast<uint64_t>(frame->pts);
        target.status = writePicture(frame, target) ? 0u : uint32_t(VD_ENG_FRAMEBUF_STATUS_ERROR);
        if (target.status == 0) state().counters["dec.decoded"]++;
        decoder.display.push_back(target);
        decoder.released.push_back(
                target);  // nothing is kept as a reference: pictures are copied out
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
}

// End of the input: every picture comes out, and buffers lent for nothing are let go of.
void drain(Decoder& decoder) {
    if (decoder.context) {
        avcodec_send_packet(decoder.context, nullptr);
        collect(decoder);
        avcodec_flush_buffers(decoder.context);
    }
    for (auto& unused : decoder.lent) decoder.released.push_back(unused);
    decoder.lent.clear();
}

int decode(Decoder& decoder, __VD_ENG_RINGBUF_T& ring) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(ring.va);
    const size_t size = bytes ? static_cast<size_t>(ring.size) : 0;
    if (ring.flags & VD_ENG_RINGBUF_FLAG_CODEC_CONFIG) {
        decoder.header.insert(decoder.header.end(), bytes, bytes + size);
        decoder.consumed.push_back(ring);
        return 0;
    }
    if (size == 0) {
        decoder.consumed.push_back(ring);
        return 0;
    }
    if (decoder.size.width == 0) {
        const Size found = probe(decoder.videoFormat, decoder.header, bytes, size);
        if (found.width == 0) return 2;  // neither header nor picture tells what this stream is
        decoder.size = found;
        ring.flags |= VD_ENG_RINGBUF_FLAG_RESOLUTION_CHANGE;
        decoder.consumed.push_back(ring);
        return 0;
    }
    if (!decoder.context) decoder.context = openContext(decoder.videoFormat, decoder.header);
    if (!decoder.context) return 2;
    // The picture needs a buffer to be decoded into; without one it waits for another push.
    if (decoder.lent.empty() && !borrow(decoder)) {
        decoder.consumed.push_back(ring);
        return 0;
    }
    if (!sendBytes(decoder.context, bytes, size, static_cast<int64_t>(ring.timestamp))) return 2;
    collect(decoder);
    decoder.consumed.push_back(ring);
    return 0;
}

// Writes a pointer to the front of |queue| (kept in |slot|) into |out|, or null.
template <typename Record>
void handOut(std::deque<Record>& queue, Record& slot, void* out) {
    Record* record = nullptr;
    if (!queue.empty()) {
        slot = queue.front();
        queue.pop_front();
        record = &slot;
    }
    std::memcpy(out, &record, sizeof(record));
}

}  // namespace
}  // namespace vcengine

using namespace vcengine;

VCENGINE_EXPORT int eVdEngQueryCapability(uint32_t type, void* request, void* reply) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVdEngQueryCapability");
    if (const int64_t fail = state().failure("dec.fail.query")) return static_cast<int>(fail);
    if (type != 1 || !request || !reply) return -1;
    VD_ENG_QUERY_CAP_REQ_T query;
    std::memcpy(&query, request, sizeof(query));
    if (codecOf(query.videoFormat) == AV_CODEC_ID_NONE) return -1;
    VD_ENG_QUERY_CAP_T answer{};
    answer.videoFormat = query.videoFormat;
    answer.profileMask = 0x1;
    answer.highestLevel = 2;
    answer.maxWidth = 1920;
    answer.maxHeight = 1088;
    answer.widthAlign = 16;
    answer.heightAlign = 16;
    answer.outputFormat = kOutputYv12;
    std::memcpy(reply, &answer, sizeof(answer));
    return 0;
}

VCENGINE_EXPORT int eVdEngCreate(VD_ENG_HANDLE_T* handle, uint32_t videoFormat) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVdEngCreate");
    if (!handle) return -1;
    *handle = 0;
    if (const int64_t fail = state().failure("dec.fail.create")) return static_cast<int>(fail);
    auto owned = std::make_unique<Decoder>();
    Decoder* decoder = owned.get();
    decoder->videoFormat = videoFormat;
    decoders().emplace(decoder, std::move(owned));
    state().counters["instances"]++;
    *handle = reinterpret_cast<VD_ENG_HANDLE_T>(decoder);
    return 0;
}

VCENGINE_EXPORT int eVdEngRelease(VD_ENG_HANDLE_T handle) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVdEngRelease");
    Decoder* decoder = lookup(handle);
    if (!decoder) return -1;
    if (const int64_t fail = state().failure("dec.fail.release")) return static_cast<int>(fail);
    closeSession(*decoder);
    decoders().erase(decoder);
    state().counters["instances"]--;
    return 0;
}

// Parses the stream's start: its header, or its first picture.
VCENGINE_EXPORT int eVdEngInit(VD_ENG_HANDLE_T handle, __VD_ENG_RINGBUF_T* ring,
                               __VD_ENG_SEQINFO_T* sequence) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVdEngInit");
    Decoder* decoder = lookup(handle);
    if (!decoder || !ring || !sequence) return -1;
    if (const int64_t fail = state().failure("dec.fail.init")) return static_cast<int>(fail);
    closeSession(*decoder);
    const auto* bytes = reinterpret_cast<const uint8_t*>(ring->va);
    const size_t size = bytes ? static_cast<size_t>(ring->size) : 0;
    Size found;
    if (ring->flags & VD_ENG_RINGBUF_FLAG_CODEC_CONFIG) {
        if (size == 0) return -1;
        found = probe(decoder->videoFormat, std::vector<uint8_t>(bytes, bytes + size), nullptr, 0);
    } else {
        found = probe(decoder->videoFormat, {}, bytes, size);
        if (found.width == 0) return -1;
    }
    decoder->size = found;
    std::memset(sequence, 0, sizeof(*sequence));
    sequence->width = (found.width + 15) & ~15u;
    sequence->height = (found.height + 15) & ~15u;
    sequence->pictureWidth = found.width;
    sequence->pictureHeight = found.height;
    return 0;
}

VCENGINE_EXPORT int eVdEngDeInit(VD_ENG_HANDLE_T handle) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVdEngDeInit");
    Decoder* decoder = lookup(handle);
    if (!decoder) return -1;
    if (const int64_t fail = state().failure("dec.fail.deinit")) return static_cast<int>(fail);
    closeSession(*decoder);
    return 0;
}

VCENGINE_EXPORT int eVdEngDecodeEx(VD_ENG_HANDLE_T handle, __VD_ENG_RINGBUF_T* ring, uint32_t,
                                   void*) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall(ring ? "eVdEngDecodeEx" : "eVdEngDecodeEx:drain");
    Decoder* decoder = lookup(handle);
    if (!decoder) return -1;
    if (!ring) {
        drain(*decoder);
        return 0;
    }
    if (const int64_t fail = state().failure("dec.fail.decode")) return static_cast<int>(fail);
    return decode(*decoder, *ring);
}

VCENGINE_EXPORT int eVdEngSetParam(VD_ENG_HANDLE_T handle, uint32_t type, void* in, void*) {
    std::lock_guard<std::mutex> guard(state().lock);
    Decoder* decoder = lookup(handle);
    if (!decoder || !in) return -1;
    if (const int64_t fail = state().failure("dec.fail.set")) {
        logParam(0, type, nullptr, 0);
        return static_cast<int>(fail);
    }
    if (type == VD_ENG_SET_TYPE_FRAME_BUFFER_CALLBACK) {
        std::memcpy(&decoder->callback, in, sizeof(decoder->callback));
        logParam(0, type, in, sizeof(decoder->callback));
    } else {
        logParam(0, type, in, 4);
    }
    return 0;
}

VCENGINE_EXPORT int eVdEngGetParam(VD_ENG_HANDLE_T handle, uint32_t type, void*, void* out) {
    std::lock_guard<std::mutex> guard(state().lock);
    Decoder* decoder = lookup(handle);
    if (!decoder || !out) return -1;
    if (state().failure("dec.fail.get")) {
        logParam(1, type, nullptr, 0);
        return -1;
    }
    const Size size = decoder->size;
    switch (type) {
        case VD_ENG_GET_TYPE_FREE_INPUT_BUFFER:
            handOut(decoder->consumed, decoder->given, out);
            return 0;
        case VD_ENG_GET_TYPE_DISPLAY_FRAME:
            handOut(decoder->display, decoder->shown, out);
            return 0;
        case VD_ENG_GET_TYPE_FREE_FRAME: handOut(decoder->released, decoder->freed, out); return 0;
        case VD_ENG_GET_TYPE_PICTURE_INFO: {
            const uint32_t info[4] = {size.width, size.height, (size.width + 15) & ~15u,
                                      (size.height + 15) & ~15u};
            std::memcpy(out, info, sizeof(info));
            logParam(1, type, info, sizeof(info));
            return 0;
        }
        case VD_ENG_GET_TYPE_CROP_INFO: {
            uint32_t crop[4] = {0, 0, 0,
                                0};  // left, right, top, bottom; all 0 while the size is unknown
            if (size.width && size.height) {
                crop[1] = size.width - 1;
                crop[3] = size.height - 1;
            }
            std::memcpy(out, crop, sizeof(crop));
            logParam(1, type, crop, sizeof(crop));
            return 0;
        }
        case VD_ENG_GET_TYPE_OUTPUT_FORMAT: {
            std::memcpy(out, &kOutputYv12, sizeof(kOutputYv12));
            logParam(1, type, &kOutputYv12, sizeof(kOutputYv12));
            return 0;
        }
        case VD_ENG_GET_TYPE_DPB_SIZE: {
            const uint32_t pictures = 1;
            std::memcpy(out, &pictures, sizeof(pictures));
            logParam(1, type, &pictures, sizeof(pictures));
            return 0;
        }
        case VD_ENG_GET_TYPE_COLOR_DESC: {
            std::memset(out, 0, 68);
            logParam(1, type, out, 68);
            return 0;
        }
        default: logParam(1, type, nullptr, 0); return -1;
    }
}
