/*
 * Turns queued coded units into pictures and copies them into the client's capture buffers. ioctl
 * settles formats, events and stop commands, while run does the decoding: it takes pending inputs
 * one at a time through decodeInput, collects their pictures in mFrames, and lets deliver pass
 * them on to finishPicture. mWidth, mHeight and mAwaitCapture hold back pictures of a new size
 * until the capture queue starts again. A stop moves through two flags: mStopPending until the
 * inputs are used up and the session is drained, then mEndPending until an empty buffer marked
 * LAST has gone out.
 */
#include "DecoderSide.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <vcodec/v4l2/KynVideoDev.h>

#include "DriverState.h"
#include "NodeContext.h"
#include "NodeMemory.h"
#include <kynvcodec/StandInDecoder.h>

namespace kyn::vcodec_driver {
namespace {

constexpr uint32_t kCodedType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kPictureType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kMinCodedSize = 64 * 1024;
constexpr uint32_t kMaxCodedSize = 32 * 1024 * 1024;
// Pictures decoded ahead of the client's capture buffers; then the inputs wait.
constexpr size_t kMaxHeldFrames = 4;
constexpr uint32_t kPictureFormats[] = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_NV21, V4L2_PIX_FMT_YUV420,
                                        V4L2_PIX_FMT_YVU420};

bool decodable(uint32_t fourcc) {
    return fourcc == V4L2_PIX_FMT_H264 || fourcc == V4L2_PIX_FMT_H265 ||
           fourcc == V4L2_PIX_FMT_HEVC || fourcc == V4L2_PIX_FMT_MPEG4 ||
           fourcc == V4L2_PIX_FMT_H263;
}

bool pictureFormat(uint32_t fourcc) {
    return std::find(std::begin(kPictureFormats), std::end(kPictureFormats), fourcc) !=
           std::end(kPictureFormats);
}

// Bytes of a 4:2:0 picture without row padding. Odd sizes round the chroma up: 5x3 gives 15 luma
// bytes and two chroma planes of 3x2, 27 in all. tryFormat advertises this size and finishPicture
// checks buffers against it, so both must keep using the same sum.
uint32_t pictureBytes(uint32_t width, uint32_t height) {
    return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
}

// The picture in the capture format, in one plane: luma, then chroma.
void writePicture(const DecodedFrame& f, uint32_t fourcc, uint8_t* dst) {
    const size_t luma = f.y.size(), chroma = f.u.size();
    memcpy(dst, f.y.data(), luma);
    uint8_t* c = dst + luma;
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21: {
            const bool uFirst = fourcc == V4L2_PIX_FMT_NV12;
            // NV12 and NV21 interleave the chroma and differ only in which sample of a pair comes
            // first: U then V for NV12, V then U for NV21.
            for (size_t i = 0; i < chroma; ++i) {
                c[2 * i] = uFirst ? f.u[i] : f.v[i];
                c[2 * i + 1] = uFirst ? f.v[i] : f.u[i];
            }
            break;
        }
        case V4L2_PIX_FMT_YVU420:
            memcpy(c, f.v.data(), chroma);
            memcpy(c + chroma, f.u.data(), chroma);
            break;
        default:
            memcpy(c, f.u.data(), chroma);
            memcpy(c + chroma, f.v.data(), chroma);
            break;
    }
}

// Joins seconds and microseconds into one count, so 2 s and 500 us become 2000500. finishPicture
// splits the count again for the capture buffer.
uint64_t timestampOf(const v4l2_buffer& b) {
    return static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000u +
           static_cast<uint64_t>(b.timestamp.tv_usec);
}

}  // namespace

// Gives both queues a valid format before the client sets one. The zeroed requests go through
// tryFormat, so the coded queue starts as H.264 with buffers of 64 KiB, and the picture queue as
// NV12 with size 0x0 and no bytes until a size is known.
DecoderSide::DecoderSide(NodeContext& node) : mNode(node) {
    v4l2_format coded{};
    coded.type = kCodedType;
    coded.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_H264;
    tryFormat(&coded);
    mNode.mInput.format = coded;
    v4l2_format picture{};
    picture.type = kPictureType;
    picture.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
    tryFormat(&picture);
    mNode.mOutput.format = picture;
}

DecoderSide::~DecoderSide() = default;

// A true result means the request is settled here, even when the answer in err is an error; false
// leaves the request to the caller.
bool DecoderSide::ioctl(unsigned long request, void* arg, int* err) {
    switch (request) {
        case VIDIOC_ENUM_FMT:
            *err = arg ? enumFormat(static_cast<v4l2_fmtdesc*>(arg)) : EFAULT;
            return true;
        case VIDIOC_TRY_FMT:
            *err = arg ? tryFormat(static_cast<v4l2_format*>(arg)) : EFAULT;
            return true;
        case VIDIOC_S_FMT:
            *err = arg ? setFormat(static_cast<v4l2_format*>(arg)) : EFAULT;
            return true;
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (!f) {
                *err = EFAULT;
            } else if (f->type != kCodedType && f->type != kPictureType) {
                *err = EINVAL;
            } else {
                *f = f->type == kCodedType ? mNode.mInput.format : mNode.mOutput.format;
                *err = 0;
            }
            return true;
        }
        case VIDIOC_SUBSCRIBE_EVENT:
            *err = arg ? subscribe(static_cast<v4l2_event_subscription*>(arg)) : EFAULT;
            return true;
        // Both requests share the same checks; only VIDIOC_DECODER_CMD changes the decoder's
        // state.
        case VIDIOC_DECODER_CMD:
        case VIDIOC_TRY_DECODER_CMD:
            *err = arg ? command(static_cast<v4l2_decoder_cmd*>(arg), request == VIDIOC_DECODER_CMD)
                       : EFAULT;
            return true;
        case VIDIOC_G_CROP: *err = arg ? crop(static_cast<v4l2_crop*>(arg)) : EFAULT; return true;
        case VIDIOC_ENCODER_CMD:
        case VIDIOC_TRY_ENCODER_CMD:
            *err = ENOTTY;  // a decoder takes decoder commands
            return true;
        default: return false;
    }
}

// The index counts only the formats that pass the filter, not positions in the driver's own list.
// If the second of three coded formats is not decodable, index 1 names the third.
int DecoderSide::enumFormat(v4l2_fmtdesc* d) const {
    std::vector<uint32_t> list;
    if (d->type == kCodedType) {
        for (uint32_t f : mNode.mState.codedFormats)
            if (decodable(f)) list.push_back(f);
    } else if (d->type == kPictureType) {
        for (uint32_t f : mNode.mState.rawFormats)
            if (pictureFormat(f)) list.push_back(f);
    } else {
        return EINVAL;
    }
    if (d->index >= list.size()) return EINVAL;
    // Index and type are saved because the whole descriptor is cleared next.
    const uint32_t index = d->index, type = d->type;
    *d = {};
    d->index = index;
    d->type = type;
    d->pixelformat = list[index];
    d->flags = type == kCodedType ? V4L2_FMT_FLAG_COMPRESSED : 0;
    // A fourcc is four characters without a terminator, so the precision stops the read after the
    // four bytes of pixelformat.
    snprintf(reinterpret_cast<char*>(d->description), sizeof(d->description), "%.4s",
             reinterpret_cast<const char*>(&d->pixelformat));
    return 0;
}

// Builds the answer in a local copy and writes it back only on success, so a refused request
// leaves the client's structure as it was. Sizes are adjusted rather than refused: a coded buffer
// size of 0 becomes 64 KiB, and a picture of 1920x1080 gets 3110400 bytes.
int DecoderSide::tryFormat(v4l2_format* f) const {
    auto& pix = f->fmt.pix_mp;
    v4l2_pix_format_mplane out{};
    out.pixelformat = pix.pixelformat;
    out.field = V4L2_FIELD_NONE;
    out.num_planes = 1;
    if (f->type == kCodedType) {
        if (!decodable(pix.pixelformat)) return EINVAL;
        out.width = pix.width;
        out.height = pix.height;
        out.plane_fmt[0].sizeimage =
                std::clamp(pix.plane_fmt[0].sizeimage, kMinCodedSize, kMaxCodedSize);
    } else if (f->type == kPictureType) {
        if (!pictureFormat(pix.pixelformat)) return EINVAL;
        // Once the stream told its size, pictures have that size whatever is asked.
        out.width = mWidth ? mWidth : pix.width;
        out.height = mHeight ? mHeight : pix.height;
        out.width = std::min<uint32_t>(out.width, 8192);
        out.height = std::min<uint32_t>(out.height, 8192);
        out.plane_fmt[0].bytesperline = out.width;
        out.plane_fmt[0].sizeimage = pictureBytes(out.width, out.height);
        out.colorspace = V4L2_COLORSPACE_REC709;
    } else {
        return EINVAL;
    }
    const uint32_t type = f->type;
    // The reference pix points into the structure cleared here, so everything needed from it must
    // already be in out.
    memset(f, 0, sizeof(*f));
    f->type = type;
    f->fmt.pix_mp = out;
    return 0;
}

int DecoderSide::setFormat(v4l2_format* f) {
    auto* q = mNode.queueFor(f->type);
    if (!q) return EINVAL;
    // The picture queue takes its format again after a source change while it holds buffers
    // (they are checked against it when queued); the coded queue only without buffers.
    if (q->streaming || (q == &mNode.mInput && !q->bufs.empty())) return EBUSY;
    const int err = tryFormat(f);
    if (err) return err;
    // A session is made for one coded format. Dropping it lets decodeInput make one for the new
    // format, and the comparison has to come before the queue's format is overwritten.
    if (q == &mNode.mInput && f->fmt.pix_mp.pixelformat != q->format.fmt.pix_mp.pixelformat)
        mSession.reset();
    q->format = *f;
    return 0;
}

bool DecoderSide::subscribed(uint32_t type) const {
    for (const auto& sub : mNode.mSubscribed)
        if (sub.type == type) return true;
    return false;
}

int DecoderSide::subscribe(const v4l2_event_subscription* s) {
    switch (s->type) {
        case V4L2_EVENT_SOURCE_CHANGE:
        case V4L2_EVENT_EOS:
        case V4L2_EVENT_KYN_VDEC_ERROR:
        case V4L2_EVENT_KYN_VDEC_NOHEADER:
            // A repeated subscription adds no second entry; the first one and its flags stay.
            if (!subscribed(s->type)) mNode.mSubscribed.push_back({s->type, 0, s->flags});
            return 0;
        case V4L2_EVENT_CTRL: return mNode.subscribe(s);
        default: return EINVAL;
    }
}

// Without a subscription the event is dropped, not kept for a later subscriber.
void DecoderSide::raise(uint32_t type) {
    if (subscribed(type)) mNode.raiseEvent(type);
}

// Records a new coded size and blocks delivery until the capture queue is started again.
void DecoderSide::sourceChange(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
    v4l2_format picture = mNode.mOutput.format;
    // tryFormat reads mWidth and mHeight, so they are set first; the capture format then keeps its
    // pixel format and takes the new size.
    tryFormat(&picture);
    mNode.mOutput.format = picture;
    // Set before the subscription is checked: a client that did not ask for the event must restart
    // the capture queue as well.
    mAwaitCapture = true;
    if (!subscribed(V4L2_EVENT_SOURCE_CHANGE)) return;
    v4l2_event e{};
    e.type = V4L2_EVENT_SOURCE_CHANGE;
    e.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
    mNode.queueEvent(e);
}

int DecoderSide::command(v4l2_decoder_cmd* c, bool apply) {
    if (c->cmd != V4L2_DEC_CMD_STOP && c->cmd != V4L2_DEC_CMD_START) return EINVAL;
    // Flags and parameters are zeroed in the client's structure for the try request too, which
    // shows that none of them take effect.
    c->flags = 0;
    memset(c->raw.data, 0, sizeof(c->raw.data));
    if (!apply) return 0;
    // A stop only leaves a mark. The inputs already queued are still decoded, and run drains the
    // session once none are pending.
    if (c->cmd == V4L2_DEC_CMD_STOP) {
        mStopPending = true;
        mNode.schedule();
        return 0;
    }
    mStopPending = false;
    mNode.mOutput.lastDequeued = false;
    mNode.wake();
    return 0;
}

// The picture fills the whole capture format, so the rectangle starts at 0,0 and follows the size
// set by sourceChange.
int DecoderSide::crop(v4l2_crop* c) const {
    if (c->type != kPictureType) return EINVAL;
    c->c = {0, 0, mNode.mOutput.format.fmt.pix_mp.width, mNode.mOutput.format.fmt.pix_mp.height};
    return 0;
}

short DecoderSide::readiness(short requested) const {
    short r = mNode.mEvents.empty() ? 0 : POLLPRI;
    // A client that waits for events alone returns here, before the check below could give it
    // POLLERR while no queue streams.
    if (!(requested & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM))) return r;
    // Before the stream told its size the capture queue does not stream; a poll then waits
    // for the source change. Only a node that streams neither queue has nothing to wait for.
    if (!mNode.mInput.streaming && !mNode.mOutput.streaming) return static_cast<short>(r | POLLERR);
    if (mNode.mInput.streaming && !mNode.mInput.done.empty()) r |= POLLOUT | POLLWRNORM;
    // lastDequeued keeps the capture side readable after the end of the stream, so a poll does not
    // block waiting for pictures that will not come.
    if (mNode.mOutput.streaming && (!mNode.mOutput.done.empty() || mNode.mOutput.lastDequeued))
        r |= POLLIN | POLLRDNORM;
    return r;
}

void DecoderSide::streamChanged(uint32_t type, bool on) {
    if (type == kCodedType && !on) {
        // A new position in the stream: what was decoded for the old one goes.
        mFrames.clear();
        mStopPending = false;
        mEndPending = false;
        // The session is flushed, not replaced, so the headers it knows still serve when decoding
        // resumes at another position.
        if (mSession) mSession->flush();
    }
    // Starting the capture queue is what ends the wait set up by sourceChange. The run scheduled
    // below can then deliver the pictures that were held.
    if (type == kPictureType && on) mAwaitCapture = false;
    mNode.schedule();
}

// Decodes one input and appends its pictures to mFrames. Failures are reported as events and not
// to the caller, so run finishes the input in each case.
void DecoderSide::decodeInput(uint32_t index) {
    auto& buf = mNode.mInput.bufs[index];
    const v4l2_plane& p = buf.planes[0];
    const int fd = mNode.mInput.memory == V4L2_MEMORY_MMAP ? buf.memory[0] : p.m.fd;
    // A unit with no bytes after its offset is skipped without an event and without creating a
    // session.
    if (p.bytesused <= p.data_offset) return;
    if (!mSession) mSession = makeDecodeSession(mNode.mInput.format.fmt.pix_mp.pixelformat);
    // The slot keeps its mapping while the same memory comes back in it.
    size_t size = 0;
    const uint8_t* data = buf.mapped[0].map(fd, PROT_READ, &size);
    // bytesused counts from the start of the plane and includes data_offset, so comparing it with
    // the mapped size covers the whole range handed to the decoder.
    if (!mSession || !data || p.bytesused > size) {
        raise(V4L2_EVENT_KYN_VDEC_ERROR);
        return;
    }
    std::vector<DecodedFrame> frames;
    const auto result =
            mSession->decode(data + p.data_offset, p.bytesused - p.data_offset,
                             static_cast<int64_t>(timestampOf(buf.info)),
                             (buf.info.flags & V4L2_BUF_FLAG_CODECCONFIG) != 0, &frames);
    for (auto& f : frames) mFrames.push_back(std::move(f));
    if (result == DecodeSession::Result::kNoHeader) raise(V4L2_EVENT_KYN_VDEC_NOHEADER);
    if (result == DecodeSession::Result::kError) raise(V4L2_EVENT_KYN_VDEC_ERROR);
}

// Fills one capture buffer and moves it to the done list. A null frame gives an empty buffer with
// timestamp 0, which deliver uses to carry the LAST flag.
void DecoderSide::finishPicture(uint32_t index, const DecodedFrame* frame, uint32_t flags) {
    auto& buf = mNode.mOutput.bufs[index];
    v4l2_plane& plane = buf.planes[0];
    const int fd = mNode.mOutput.memory == V4L2_MEMORY_MMAP ? buf.memory[0] : plane.m.fd;
    const uint32_t fourcc = mNode.mOutput.format.fmt.pix_mp.pixelformat;
    uint64_t ts = 0;
    plane.bytesused = 0;
    if (frame) {
        ts = static_cast<uint64_t>(frame->timestampUs);
        const uint32_t need = pictureBytes(frame->width, frame->height);
        // The subtraction is unsigned, so an offset at or past the plane's length must give 0
        // rather than a huge room.
        const uint32_t room =
                plane.length > plane.data_offset ? plane.length - plane.data_offset : 0;
        size_t size = 0;
        uint8_t* data = buf.mapped[0].map(fd, PROT_READ | PROT_WRITE, &size);
        // The length the client stated and the size really mapped must both hold the picture. If
        // either falls short, the buffer goes out empty with the error flag and deliver still
        // drops the picture, so one small buffer does not stall the stream.
        if (need <= room && data && static_cast<size_t>(plane.data_offset) + need <= size) {
            writePicture(*frame, fourcc, data + plane.data_offset);
            plane.bytesused = need;
        } else {
            flags |= V4L2_BUF_FLAG_ERROR;
        }
    }
    // Flags left from the buffer's previous use are cleared before the new ones are added;
    // otherwise a reused buffer could signal an old error or end of stream again.
    buf.info.flags =
            (buf.info.flags & ~(V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_LAST | V4L2_BUF_FLAG_KEYFRAME |
                                V4L2_BUF_FLAG_CODECCONFIG | V4L2_BUF_FLAG_ERROR)) |
            flags | V4L2_BUF_FLAG_DONE;
    buf.info.timestamp.tv_sec = static_cast<time_t>(ts / 1000000u);
    buf.info.timestamp.tv_usec = static_cast<suseconds_t>(ts % 1000000u);
    // The empty buffer that ends the stream takes a sequence number too.
    buf.info.sequence = mNode.mCaptureSequence++;
    buf.state = NodeContext::Buf::State::Done;
    mNode.mOutput.done.push_back(index);
    ProducedBuffer rec;  // the picture's bytes stay in the client's buffer only
    rec.timestampUs = ts;
    rec.flags = buf.info.flags;
    rec.size = plane.bytesused;
    rec.codedBy = std::this_thread::get_id();
    mNode.mState.recordProduced(std::move(rec));
    mNode.wake();
}

// Empties mFrames in order, one picture for each pending capture buffer, and sends the end marker
// only after the last picture. False means that something is still held back.
bool DecoderSide::deliver() {
    auto& out = mNode.mOutput;
    while (!mFrames.empty()) {
        const DecodedFrame& f = mFrames.front();
        // The first picture always differs, as the size starts at 0x0. sourceChange stores the new
        // size, so the next call finds it equal and waits on mAwaitCapture instead of reporting
        // the change twice.
        if (f.width != mWidth || f.height != mHeight) {
            // A new coded size: the pictures before it are out; these wait for the client
            // to set the capture side up again.
            sourceChange(f.width, f.height);
            return false;
        }
        if (mAwaitCapture || !out.streaming || out.pending.empty()) return false;
        const uint32_t cap = out.pending.front();
        out.pending.pop_front();
        finishPicture(cap, &f, 0);
        mFrames.pop_front();
    }
    if (mEndPending) {
        if (mAwaitCapture || !out.streaming || out.pending.empty()) return false;
        const uint32_t cap = out.pending.front();
        out.pending.pop_front();
        finishPicture(cap, nullptr, V4L2_BUF_FLAG_LAST);
        mEndPending = false;
    }
    return true;
}

// Alternates between handing out pictures and decoding, until inputs run out, too many pictures
// are held or an end marker is waiting.
void DecoderSide::run() {
    auto& in = mNode.mInput;
    if (mNode.mState.holdOutput) return;
    for (;;) {
        // Delivering first frees places in mFrames, so the limit below counts only pictures that
        // found no capture buffer. One unit may complete several pictures, so the queue can pass
        // the limit of 4 before decoding pauses.
        deliver();
        if (!in.streaming || in.pending.empty() || mFrames.size() >= kMaxHeldFrames || mEndPending)
            break;
        const uint32_t index = in.pending.front();
        in.pending.pop_front();
        // The flag is read before finishInput is called on the buffer. An input marked LAST acts
        // like a stop command.
        const bool last = (in.bufs[index].info.flags & V4L2_BUF_FLAG_LAST) != 0;
        decodeInput(index);
        mNode.finishInput(index);
        if (last) mStopPending = true;
    }
    // Draining waits until no input is pending; a loop that ended because of held pictures leaves
    // the stop for a later run. While mEndPending is set no new input is decoded, which keeps the
    // next stream's pictures behind the end marker.
    if (in.streaming && in.pending.empty() && mStopPending && !mEndPending) {
        std::vector<DecodedFrame> rest;
        if (mSession) mSession->drain(&rest);
        for (auto& f : rest) mFrames.push_back(std::move(f));
        mStopPending = false;
        mEndPending = true;
        deliver();
    }
}

}  // namespace kyn::vcodec_driver

// Test side ------------------------------------------------------------------------------

namespace kyn::vcodec_driver {
namespace {

// Goes through the contexts of all open descriptors under the driver lock, since the map is shared
// driver state.
void raiseOnDecoders(uint32_t type) {
    auto& s = DriverState::get();
    DriverLock l(s);
    for (auto& [fd, ctx] : s.contexts) ctx->raiseDecoderEvent(type);
}

}  // namespace

void raiseDecoderError() { raiseOnDecoders(V4L2_EVENT_KYN_VDEC_ERROR); }
void raiseDecoderNoHeader() { raiseOnDecoders(V4L2_EVENT_KYN_VDEC_NOHEADER); }

}  // namespace kyn::vcodec_driver
