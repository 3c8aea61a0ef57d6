/*
 * Runs one libavcodec encoder behind the Encoder interface. encode() copies the picture into a
 * reusable frame and sends it, collect() moves finished packets into a ring of waiting units, and
 * takeUnit() copies the oldest out and recycles its packet. Packets circulate between mFreePackets
 * and that ring, so a caller who takes nothing runs the free list dry and gets kBusy.
 * mCodecHasOutput remembers that the codec may still hold packets, and encode() sends nothing
 * until it is cleared. Presentation numbers serve as pts, and a slot table maps them back to the
 * caller's timestamps.
 */
#include "LavcEncoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "CodecSetup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace kyn::enccore {
namespace {

// Pictures kept for looking up their timestamps while the codec holds them back.
constexpr size_t kTimestampSlots = 256;
// Units that may wait beside those the B-frame delay can release at once.
constexpr size_t kSpareUnits = 8;
// The longest B-frame run the codecs take.
constexpr uint32_t kMostBFrames = 16;

// Whether an H.264 access unit holds an IDR slice. The library also flags the recovery points of
// an intra refresh as key, which a decoder cannot start from as it can from an IDR.
bool holdsIdrSlice(const uint8_t* data, size_t size) {
    // Looks for 00 00 01 start codes; the four-byte form 00 00 00 01 is found one byte later.
    // Stopping at i + 3 keeps the NAL header byte inside the data.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        // The low five bits are the NAL unit type: 0x65 gives 5, an IDR slice, and 0x41 gives 1.
        // Headers such as 0x67 (type 7) match neither test and the scan moves on.
        const uint8_t type = data[i + 3] & 0x1f;
        if (type == 5) return true;
        if (type >= 1 && type <= 4) return false;  // the first slice is not an IDR slice
    }
    return false;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

void quietLibraries() {
    static std::once_flag once;
    // The log level is global to the process, so it is set once however many encoders are opened.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

LavcEncoder::LavcEncoder(const Settings& settings) : mSettings(settings), mReader(settings) {}

LavcEncoder::~LavcEncoder() {
    // Also runs for an encoder that open() gave up on half-way, so each container may be partly
    // filled. A waiting configuration unit owns no packet.
    while (mWaitingCount) {
        Waiting waiting = popWaiting();
        if (waiting.packet) av_packet_free(&waiting.packet);
    }
    for (AVPacket* packet : mFreePackets) av_packet_free(&packet);
    for (AVFrame* frame : mFrames) av_frame_free(&frame);
    avcodec_free_context(&mContext);
    // Packets still referencing pool buffers are gone; the pool frees itself once empty.
    av_buffer_pool_uninit(&mPacketPool);
}

std::unique_ptr<Encoder> LavcEncoder::open(const Settings& settings, std::string* error) {
    quietLibraries();
    std::string ignore;
    // From here on error is never null, which chooseCodec and setUpContext depend on.
    if (!error) error = &ignore;
    Settings adjusted = settings;
    std::vector<std::string> notes;
    if (adjusted.bFrames > kMostBFrames) {
        adjusted.bFrames = kMostBFrames;
        notes.push_back("B frames beyond " + std::to_string(kMostBFrames));
    }
    const AVCodec* codec = chooseCodec(adjusted, error);
    if (!codec) return nullptr;

    std::unique_ptr<LavcEncoder> encoder(new LavcEncoder(adjusted));
    encoder->mContext = avcodec_alloc_context3(codec);
    if (!encoder->mContext) {
        *error = "out of memory";
        return nullptr;
    }
    CodecSetup setup;
    setup.ignored = std::move(notes);
    if (!setUpContext(adjusted, encoder->mContext, &setup, error)) {
        av_dict_free(&setup.options);
        return nullptr;
    }
    AVCodecContext* context = encoder->mContext;
    // Room for one raw picture plus 64 KiB and padding, so that ordinary coded pictures fit a
    // pooled buffer; getPacketBuffer handles larger ones.
    encoder->mPacketPoolBytes = pictureBytes(adjusted) + (64u << 10) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (codec->capabilities & AV_CODEC_CAP_DR1) {
        // Coded pictures then land in pooled buffers instead of a new allocation each.
        encoder->mPacketPool = av_buffer_pool_init(encoder->mPacketPoolBytes, nullptr);
        // The callback is static and finds its encoder through opaque. The object lives on the
        // heap behind a unique_ptr, so this address stays valid when the pointer is handed on.
        context->opaque = encoder.get();
        context->get_encode_buffer = &LavcEncoder::getPacketBuffer;
    }
    const int result = avcodec_open2(context, codec, &setup.options);
    // Options the codec did not take are settings it cannot honour.
    const AVDictionaryEntry* left = nullptr;
    // After avcodec_open2 the dictionary holds just the entries nobody consumed; the empty key
    // with the suffix flag walks through them all.
    while ((left = av_dict_get(setup.options, "", left, AV_DICT_IGNORE_SUFFIX))) {
        setup.ignored.push_back(std::string("option ") + left->key + " not taken by " +
                                codec->name);
    }
    av_dict_free(&setup.options);
    if (result < 0) {
        *error = std::string(codec->name) + " refused the settings: " + errorText(result);
        return nullptr;
    }
    encoder->mIgnored = std::move(setup.ignored);
    if (context->extradata && context->extradata_size > 0) {
        encoder->mCodecConfig.assign(context->extradata,
                                     context->extradata + context->extradata_size);
    }
    if (!encoder->allocate(error)) return nullptr;
    return encoder;
}

bool LavcEncoder::allocate(std::string* error) {
    // With no B frames this gives 4 frames, 9 packets and a ring of 10; with the longest run of 16
    // it gives 20, 25 and 26.
    const size_t delay = mSettings.bFrames + 1;
    const size_t frames = delay + 3;
    const size_t units = delay + kSpareUnits;
    for (size_t i = 0; i < frames; ++i) {
        AVFrame* frame = av_frame_alloc();
        if (frame) {
            // Stored before its buffer is allocated, so the destructor frees the frame even if
            // that allocation fails.
            mFrames.push_back(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = static_cast<int>(mSettings.width);
            frame->height = static_cast<int>(mSettings.height);
        }
        if (!frame || av_frame_get_buffer(frame, 0) < 0) {
            *error = "out of memory for pictures";
            return false;
        }
    }
    for (size_t i = 0; i < units; ++i) {
        AVPacket* packet = av_packet_alloc();
        if (!packet) {
            *error = "out of memory for units";
            return false;
        }
        mFreePackets.push_back(packet);
    }
    mWaiting.resize(units + 1);  // one more for the codec-configuration unit
    mTimestamps.resize(kTimestampSlots);
    return true;
}

int LavcEncoder::getPacketBuffer(AVCodecContext* context, AVPacket* packet, int /*flags*/) {
    auto* self = static_cast<LavcEncoder*>(context->opaque);
    // The codec has set packet->size to what it needs; the padding comes on top and is zeroed
    // below because libavcodec's readers may run past the end.
    const size_t bytes = size_t(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE;
    AVBufferRef* buffer = bytes <= self->mPacketPoolBytes ? av_buffer_pool_get(self->mPacketPool)
                                                          : av_buffer_alloc(bytes);
    if (!buffer) return AVERROR(ENOMEM);
    packet->buf = buffer;
    packet->data = buffer->data;
    std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return 0;
}

AVFrame* LavcEncoder::writableFrame() {
    for (AVFrame* frame : mFrames) {
        // A frame is writable once the codec has dropped its own reference, so pictures held back
        // for B frames are not overwritten.
        if (av_frame_is_writable(frame)) return frame;
    }
    // Every picture buffer is still referenced by the codec: give one a fresh buffer.
    AVFrame* frame = mFrames.front();
    return av_frame_make_writable(frame) < 0 ? nullptr : frame;
}

void LavcEncoder::pushWaiting(const Waiting& waiting) {
    // There is no check for a full ring: its size covers every packet plus the configuration unit,
    // which is pushed once.
    mWaiting[(mWaitingHead + mWaitingCount) % mWaiting.size()] = waiting;
    ++mWaitingCount;
}

LavcEncoder::Waiting LavcEncoder::popWaiting() {
    Waiting waiting = mWaiting[mWaitingHead];
    mWaitingHead = (mWaitingHead + 1) % mWaiting.size();
    --mWaitingCount;
    return waiting;
}

// Stops when the codec has nothing more or no free packet is left. In the second case
// mCodecHasOutput stays true, and the rest is fetched when discardUnit returns a packet.
Status LavcEncoder::collect() {
    while (mCodecHasOutput && !mFreePackets.empty()) {
        AVPacket* packet = mFreePackets.back();
        const int result = avcodec_receive_packet(mContext, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            mCodecHasOutput = false;
            break;
        }
        if (result < 0) {
            mCodecHasOutput = false;
            return fail(Status::kError, "the codec failed to code a picture: " + errorText(result));
        }
        // The packet leaves the free list only after it was filled, so the early exits above lose
        // none.
        mFreePackets.pop_back();
        const int64_t number = packet->pts;
        int64_t timestampUs = 0;
        // A slot is reused after 256 pictures. With 300 pictures sent, number 44 is still found,
        // but the slot of 43 now belongs to 299, so 43 would get timestamp 0.
        if (number >= 0 && number < mNextPictureNumber &&
            mNextPictureNumber - number <= int64_t(kTimestampSlots)) {
            timestampUs = mTimestamps[size_t(number) % kTimestampSlots];
        }
        pushWaiting({UnitKind::kPicture, packet, timestampUs});
    }
    return Status::kOk;
}

Status LavcEncoder::encode(const Picture& picture) {
    if (mDraining) return fail(Status::kError, "encode after drain");
    if (collect() != Status::kOk) return Status::kError;
    // Refused before anything is read or numbered, so the caller can give the same picture again
    // after taking units.
    if (mCodecHasOutput || mFreePackets.empty())
        return fail(Status::kBusy, "units waiting to be taken");

    AVFrame* frame = writableFrame();
    if (!frame) return fail(Status::kError, "out of memory for a picture");
    const Status read = mReader.read(picture, frame, &mLastError);
    if (read != Status::kOk) return read;

    const int64_t number = mNextPictureNumber;
    frame->pts = number;
    // The request is cleared only after the codec accepts the picture, so a rejected one leaves it
    // pending for the next.
    frame->pict_type = mKeyFrameRequested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // The MPEG-4 part 2 / H.263 family takes its fixed QP from each picture, not from the context.
    frame->quality = 0;
    if (mContext->flags & AV_CODEC_FLAG_QSCALE) {
        // A frame QP from setFrameQp wins; -1 falls back to the constant QP, recovered from the
        // lambda units stored at setup.
        frame->quality =
                (mFrameQp >= 0 ? mFrameQp : mContext->global_quality / FF_QP2LAMBDA) * FF_QP2LAMBDA;
    }

    const int result = avcodec_send_frame(mContext, frame);
    if (result < 0)
        return fail(Status::kError, "the codec refused the picture: " + errorText(result));
    mKeyFrameRequested = false;
    mTimestamps[size_t(number) % kTimestampSlots] = picture.timestampUs;
    ++mNextPictureNumber;
    // Pushed before collect() runs, so the headers stand ahead of the first picture unit in the
    // ring.
    if (!mConfigQueued && !mSettings.prependHeaders && !mCodecConfig.empty()) {
        pushWaiting({UnitKind::kCodecConfig, nullptr, picture.timestampUs});
    }
    mConfigQueued = true;
    mCodecHasOutput = true;
    return collect();
}

Status LavcEncoder::drain() {
    if (mDraining) return Status::kOk;
    if (collect() != Status::kOk) return Status::kError;
    // Set before the null frame is sent, so that encode() is refused from now on and a second
    // drain() returns kOk without sending it again.
    mDraining = true;
    const int result = avcodec_send_frame(mContext, nullptr);
    if (result < 0) return fail(Status::kError, "the codec refused to drain: " + errorText(result));
    mCodecHasOutput = true;
    return collect();
}

Status LavcEncoder::takeUnit(const OutputBuffer& out, Unit* unit) {
    if (!mWaitingCount) {
        if (collect() != Status::kOk) return Status::kError;
        if (!mWaitingCount) return Status::kNoUnit;
    }
    // A configuration unit has a null packet and takes its bytes from mCodecConfig instead.
    const Waiting& front = mWaiting[mWaitingHead];
    const uint8_t* bytes = front.packet ? front.packet->data : mCodecConfig.data();
    const size_t size = front.packet ? size_t(front.packet->size) : mCodecConfig.size();
    Unit result;
    result.kind = front.kind;
    result.size = size;
    result.keyFrame = front.packet && (front.packet->flags & AV_PKT_FLAG_KEY) &&
                      (mSettings.codec != Codec::kH264 || holdsIdrSlice(bytes, size));
    result.timestampUs = front.timestampUs;
    // Filled before the capacity check, so that a caller with too small a buffer learns the size
    // it needs.
    if (unit) *unit = result;
    if (size > out.capacity || (size && !out.data)) {
        return fail(Status::kBufferTooSmall, "a unit of " + std::to_string(size) +
                                                     " bytes for a buffer of " +
                                                     std::to_string(out.capacity));
    }
    if (size) std::memcpy(out.data, bytes, size);
    // front refers to the ring slot and its packet, so the copy must be finished before the unit
    // is dropped.
    discardUnit();
    return Status::kOk;
}

Status LavcEncoder::fail(Status status, std::string why) {
    mLastError = std::move(why);
    return status;
}

void LavcEncoder::noteIgnored(const std::string& what) {
    // A driver may repeat a refused change for every picture; one note is enough.
    if (std::find(mIgnored.begin(), mIgnored.end(), what) == mIgnored.end())
        mIgnored.push_back(what);
}

void LavcEncoder::discardUnit() {
    if (!mWaitingCount) return;
    Waiting waiting = popWaiting();
    if (waiting.packet) {
        // Releases the coded data, letting a pooled buffer go back to the pool, but keeps the
        // packet structure for reuse.
        av_packet_unref(waiting.packet);
        mFreePackets.push_back(waiting.packet);
    }
    // The freed packet may be what the codec's remaining output was waiting for, for instance
    // after drain().
    collect();
}

bool LavcEncoder::setBitrate(uint32_t bitsPerSecond) {
    if (!canChangeBitrateLive(mSettings)) {
        noteIgnored("bitrate change while encoding");
        return false;
    }
    setRateControl(mSettings, bitsPerSecond, mContext);
    return true;
}

bool LavcEncoder::setFrameQp(int32_t qp) {
    if (!canChangeFrameQpLive(mSettings)) {
        noteIgnored("frame QP");
        return false;
    }
    // Any negative value means no override and is stored as -1, while 0 is clamped to 1, the
    // lowest QP of these codecs.
    mFrameQp = qp < 0 ? -1 : std::clamp(qp, minQpOf(mSettings.codec), maxQpOf(mSettings.codec));
    return true;
}

}  // namespace kyn::enccore
