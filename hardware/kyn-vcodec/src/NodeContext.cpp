/*
 * Emulates one open handle of a V4L2 memory-to-memory video node, here chiefly the encoder side,
 * answering in user space the requests a kernel driver would take. ioctl() first offers a request
 * to the decoder or exporter side if the handle has one, then dispatches it to a method that
 * returns 0 or a positive errno. Raw pictures wait in mInput and empty bitstream buffers in
 * mOutput; run() pairs them, codes through encodeOne(), and moves both to their done lists.
 * Formats must be set before buffers exist, and both queues must stream before run() does
 * anything.
 */
#include "NodeContext.h"

#include <fcntl.h>
#include <linux/version.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <vcodec/v4l2/KynVideoDev.h>

#include "DecoderSide.h"
#include "ExporterSide.h"
#include "DriverState.h"
#include "HeifTiles.h"
#include "NodeMemory.h"

namespace kyn::vcodec_driver {
namespace {

// V4L2 names directions from the application's side, so the OUTPUT queue is what the codec takes
// in and the CAPTURE queue is what it gives out.
constexpr uint32_t kInputType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOutputType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
// Limits on the size of one bitstream buffer: a client asking for 0 bytes gets 64 KiB, and one
// asking for more than 32 MiB gets 32 MiB.
constexpr uint32_t kMinCodedSize = 64 * 1024;
constexpr uint32_t kMaxCodedSize = 32 * 1024 * 1024;
constexpr size_t kMaxEvents = 64;
// The fields run min, max, step for the width, then the same for the height: 64 to 4096 by 2, and
// 64 to 2176 by 2. It stands in when the coded format has no stepwise range in mState.frameSizes.
const v4l2_frmsize_stepwise kDefaultSizes = {64, 4096, 2, 64, 2176, 2};

// The figure is doubled so that the 1.5 bytes per pixel of 4:2:0 stay a whole number: 3 there, 6
// for 24-bit RGB and 8 for the 32-bit formats. tryFormat() also takes a result of 3 as its test
// for 4:2:0, so a new format with another layout needs a case of its own.
uint32_t bytesPerPixelTimes2(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_RGB32:
        case V4L2_PIX_FMT_ARGB32:
        case V4L2_PIX_FMT_RGBA8888_AFBC: return 8;
        case V4L2_PIX_FMT_RGB24: return 6;
        default: return 3;  // 4:2:0
    }
}

const char* describeFormat(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12: return "Y/CbCr 4:2:0";
        case V4L2_PIX_FMT_NV21: return "Y/CrCb 4:2:0";
        case V4L2_PIX_FMT_YUV420: return "Planar YUV 4:2:0";
        case V4L2_PIX_FMT_YVU420: return "Planar YVU 4:2:0";
        case V4L2_PIX_FMT_RGB32: return "32-bit A/XRGB 8-8-8-8";
        case V4L2_PIX_FMT_ARGB32: return "32-bit ARGB 8-8-8-8";
        case V4L2_PIX_FMT_H264: return "H.264";
        case V4L2_PIX_FMT_H265: return "HEVC";
        case V4L2_PIX_FMT_HEVC: return "HEVC";
        case V4L2_PIX_FMT_MPEG4: return "MPEG-4 Part 2 ES";
        case V4L2_PIX_FMT_H263: return "H.263";
        case V4L2_PIX_FMT_HEIF: return "HEIF";
        default: return "Private Format";
    }
}

// |value| brought into [min, max] and to a multiple of |step| above |min|, to the nearest.
uint32_t fitRange(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
    value = std::clamp(value, min, max);
    if (step > 1) {
        // Adding half a step before the division rounds to the nearest, ties upward: 1081 with min
        // 64 and step 2 gives 64 + 1018 = 1082. Rounding up can pass a maximum that lies off the
        // grid, as 100 with min 64, max 100 and step 10 gives 104, so one step is taken back to
        // 94.
        value = min + (value - min + step / 2) / step * step;
        if (value > max) value -= step;
    }
    return value;
}

void zero(void* p, size_t n) { memset(p, 0, n); }

}  // namespace

NodeContext::NodeContext(DriverState& state, int fd, int node, std::string driver, bool blocking)
    : mState(state),
      mFd(fd),
      mNode(node),
      mWake(std::make_shared<WakeFd>()),
      mBlocking(blocking),
      mDriver(std::move(driver)) {
    mInput.type = kInputType;
    mOutput.type = kOutputType;
    // The input format has to be settled first, because tryFormat() fills the size and colours of
    // the coded format from mInput.format.
    v4l2_format in{};
    in.type = kInputType;
    in.fmt.pix_mp.width = 640;
    in.fmt.pix_mp.height = 480;
    in.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12;
    tryFormat(&in);
    mInput.format = in;
    mOutput.format.type = kOutputType;
    auto& out = mOutput.format.fmt.pix_mp;
    out.pixelformat = V4L2_PIX_FMT_H264;
    out.num_planes = 1;
    out.plane_fmt[0].sizeimage = kMinCodedSize;
    tryFormat(&mOutput.format);
    // The decoder matches on a prefix, so a driver name with a suffix still counts, while the
    // exporter needs its exact name. With neither, the handle is an encoder and this class answers
    // every request itself.
    if (mDriver.rfind(KYN_VCODEC_DEC_DRIVER_NAME, 0) == 0)
        mDecoder = std::make_unique<DecoderSide>(*this);
    else if (mDriver == kExporterDriverName)
        mExporter = std::make_unique<ExporterSide>(*this);
}

NodeContext::~NodeContext() {
    release(mInput);
    release(mOutput);
}

// Null for any other buffer type, single-planar ones included; callers turn that into EINVAL.
NodeContext::Queue* NodeContext::queueFor(uint32_t type) {
    if (type == kInputType) return &mInput;
    if (type == kOutputType) return &mOutput;
    return nullptr;
}

uint32_t NodeContext::planesOf(const Queue& q) const { return q.format.fmt.pix_mp.num_planes; }

void NodeContext::schedule() { mState.schedule(mFd); }

void NodeContext::wake() { mState.pendingWakes.add(mWake); }

// Works out the poll bits from the queues as they are now, without waiting. Pending events show as
// POLLPRI whether or not the caller asked for it, and buffer states are looked at only when a read
// or write bit was requested. A decoder handle answers entirely through mDecoder.
short NodeContext::readiness(short requested) const {
    if (mDecoder) return mDecoder->readiness(requested);
    short r = 0;
    if (!mEvents.empty()) r |= POLLPRI;
    if (!(requested & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM))) return r;
    // With no buffer in either queue's hands there is nothing to wait for.
    auto owned = [](const Queue& q) { return !q.pending.empty() || !q.done.empty(); };
    // The error needs both sides to be idle: one picture still pending on a streaming input gives
    // 0, so the caller goes on waiting. lastDequeued keeps the capture side out of this case and
    // readable below, so a reader at the end of the stream is woken although no buffer is done.
    if ((!mInput.streaming || !owned(mInput)) &&
        (!mOutput.streaming || (!owned(mOutput) && !mOutput.lastDequeued)))
        return static_cast<short>(r | POLLERR);
    if (mInput.streaming && !mInput.done.empty()) r |= POLLOUT | POLLWRNORM;
    if (mOutput.streaming && (!mOutput.done.empty() || mOutput.lastDequeued))
        r |= POLLIN | POLLRDNORM;
    return r;
}

// The fallback tells an unset control from one set to 0. settings() passes -1 where 0 is itself a
// valid value, as with profiles and levels.
int32_t NodeContext::control(uint32_t id, int32_t fallback) const {
    auto it = mControls.find(id);
    return it == mControls.end() ? fallback : it->second;
}

// Takes a fresh snapshot of formats and controls at each call. encodeOne() asks for one per
// picture, so a control changed in mid-stream reaches the coder with the next picture, although
// the session was made from the settings of its first use.
EncodeSettings NodeContext::settings() const {
    EncodeSettings s;
    s.coded = mOutput.format.fmt.pix_mp.pixelformat;
    s.width = mInput.format.fmt.pix_mp.width;
    s.height = mInput.format.fmt.pix_mp.height;
    s.pixelformat = mInput.format.fmt.pix_mp.pixelformat;
    s.bitrate = control(V4L2_CID_MPEG_VIDEO_BITRATE, 0);
    s.bitrateMode = control(V4L2_CID_MPEG_VIDEO_BITRATE_MODE, 0);
    s.gop = control(V4L2_CID_MPEG_VIDEO_GOP_SIZE, 0);
    switch (s.coded) {
        case V4L2_PIX_FMT_H265:
        case V4L2_PIX_FMT_HEVC:
            s.profile = control(V4L2_CID_MPEG_VIDEO_HEVC_PROFILE, -1);
            s.level = control(V4L2_CID_MPEG_VIDEO_HEVC_LEVEL, -1);
            break;
        case V4L2_PIX_FMT_MPEG4:
            s.profile = control(V4L2_CID_MPEG_VIDEO_MPEG4_PROFILE, -1);
            s.level = control(V4L2_CID_MPEG_VIDEO_MPEG4_LEVEL, -1);
            break;
        // Every coded format without its own case reads the H.264 controls, so a new codec with
        // its own profile controls needs a case above.
        default:
            s.profile = control(V4L2_CID_MPEG_VIDEO_H264_PROFILE, -1);
            s.level = control(V4L2_CID_MPEG_VIDEO_H264_LEVEL, -1);
            break;
    }
    s.minQp = control(V4L2_CID_KYN_VENC_MIN_QP, 0);
    s.maxQp = control(V4L2_CID_KYN_VENC_MAX_QP, 0);
    s.frameQp = control(V4L2_CID_KYN_VENC_FRAME_QP, -1);
    s.tier = control(V4L2_CID_MPEG_VIDEO_HEVC_TIER, 0);
    // Both controls have to be on. run() then sends no separate header buffer and leaves the
    // headers to the coder.
    s.prependHeader = control(V4L2_CID_MPEG_VIDEO_HEADER_MODE, 0) != 0 &&
                      control(V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR, 0) != 0;
    // The interval is turned into a whole rate, rounded down: 1/30 gives 30, and 1001/30000 gives
    // 29. A zero numerator means no interval is known and gives 0.
    s.frameRate = mTimePerFrame.numerator ? mTimePerFrame.denominator / mTimePerFrame.numerator : 0;
    return s;
}

// Returns a positive errno rather than -1. A side that returns false from its own ioctl() leaves
// the request to the code below, so the shared requests have one implementation here.
int NodeContext::ioctl(unsigned long request, void* arg) {
    int answer = 0;
    if (mDecoder && mDecoder->ioctl(request, arg, &answer)) return answer;
    if (mExporter && mExporter->ioctl(request, arg, &answer)) return answer;
    // This first switch separates an unknown request from a bad pointer: an unknown one gives
    // ENOTTY even with a null argument, a known one with null gives EFAULT. A new request has to
    // be added to this list as well as to the switch below, or it ends in ENOTTY before its
    // handler is reached.
    switch (request) {
        case VIDIOC_QUERYCAP:
        case VIDIOC_ENUM_FMT:
        case VIDIOC_ENUM_FRAMESIZES:
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_REQBUFS:
        case VIDIOC_CREATE_BUFS:
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF:
        case VIDIOC_EXPBUF:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM:
        case VIDIOC_G_PRIORITY:
        case VIDIOC_S_PRIORITY:
        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL:
        case VIDIOC_QUERYMENU:
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
        case VIDIOC_G_SELECTION:
        case VIDIOC_S_SELECTION:
        case VIDIOC_SUBSCRIBE_EVENT:
        case VIDIOC_UNSUBSCRIBE_EVENT:
        case VIDIOC_DQEVENT:
        case VIDIOC_ENCODER_CMD:
        case VIDIOC_TRY_ENCODER_CMD:
            if (!arg) return EFAULT;
            break;
        default: return ENOTTY;
    }
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            // The copy stops one byte short of the field and the struct was cleared just before,
            // so the name stays terminated even when it is cut.
            strncpy(reinterpret_cast<char*>(cap->driver), mDriver.c_str(), sizeof(cap->driver) - 1);
            strncpy(reinterpret_cast<char*>(cap->card), "kyn-vcodec", sizeof(cap->card) - 1);
            snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info),
                     "platform:kyn-vcodec.%d", mNode);
            cap->version = LINUX_VERSION_CODE;
            cap->device_caps =
                    V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: return enumFormat(static_cast<v4l2_fmtdesc*>(arg));
        case VIDIOC_ENUM_FRAMESIZES: return enumFrameSizes(static_cast<v4l2_frmsizeenum*>(arg));
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            Queue* q = queueFor(f->type);
            if (!q) return EINVAL;
            *f = q->format;
            // The stored coded format holds the picture size from when it was set, and setFormat()
            // on the input changes only the input's entry. Reading the raw side at query time
            // keeps the answer current whichever format was set last.
            if (q == &mOutput) {
                // The bitstream has the size and colours of the pictures it codes.
                const auto& raw = mInput.format.fmt.pix_mp;
                auto& coded = f->fmt.pix_mp;
                coded.width = raw.width;
                coded.height = raw.height;
                coded.colorspace = raw.colorspace;
                coded.xfer_func = raw.xfer_func;
                coded.ycbcr_enc = raw.ycbcr_enc;
                coded.quantization = raw.quantization;
            }
            return 0;
        }
        case VIDIOC_TRY_FMT: return tryFormat(static_cast<v4l2_format*>(arg));
        case VIDIOC_S_FMT:
            // Requests that change shared settings are refused while another handle on the same
            // node has a higher priority; the matching get and try requests are not held back by
            // it.
            if (outranked()) return EBUSY;
            return setFormat(static_cast<v4l2_format*>(arg));
        case VIDIOC_REQBUFS: return reqbufs(static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_CREATE_BUFS: return createBufs(static_cast<v4l2_create_buffers*>(arg));
        case VIDIOC_QUERYBUF: return querybuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_QBUF: return qbuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_DQBUF: return dqbuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_EXPBUF: return expbuf(static_cast<v4l2_exportbuffer*>(arg));
        case VIDIOC_STREAMON: return streamon(*static_cast<uint32_t*>(arg));
        case VIDIOC_STREAMOFF: return streamoff(*static_cast<uint32_t*>(arg));
        case VIDIOC_S_PARM:
            if (outranked()) return EBUSY;
            return streamParm(request, static_cast<v4l2_streamparm*>(arg));
        case VIDIOC_G_PARM: return streamParm(request, static_cast<v4l2_streamparm*>(arg));
        case VIDIOC_G_PRIORITY:
        case VIDIOC_S_PRIORITY: return priorityRequest(request, static_cast<uint32_t*>(arg));
        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL:
        case VIDIOC_QUERYMENU: return queryControl(request, arg);
        case VIDIOC_G_CTRL: return getControl(static_cast<v4l2_control*>(arg));
        case VIDIOC_S_CTRL:
            if (outranked()) return EBUSY;
            return setControl(static_cast<v4l2_control*>(arg));
        case VIDIOC_S_EXT_CTRLS:
            if (outranked()) return EBUSY;
            return extControls(request, static_cast<v4l2_ext_controls*>(arg));
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
            return extControls(request, static_cast<v4l2_ext_controls*>(arg));
        case VIDIOC_S_SELECTION:
            if (outranked()) return EBUSY;
            return selection(request, static_cast<v4l2_selection*>(arg));
        case VIDIOC_G_SELECTION: return selection(request, static_cast<v4l2_selection*>(arg));
        case VIDIOC_SUBSCRIBE_EVENT: return subscribe(static_cast<v4l2_event_subscription*>(arg));
        case VIDIOC_UNSUBSCRIBE_EVENT:
            return unsubscribe(static_cast<v4l2_event_subscription*>(arg));
        case VIDIOC_DQEVENT: return dqevent(static_cast<v4l2_event*>(arg));
        case VIDIOC_ENCODER_CMD:
        case VIDIOC_TRY_ENCODER_CMD:
            return encoderCommand(static_cast<v4l2_encoder_cmd*>(arg),
                                  request == VIDIOC_ENCODER_CMD);
        default: return ENOTTY;
    }
}

int NodeContext::enumFormat(v4l2_fmtdesc* d) const {
    if (d->type != kInputType && d->type != kOutputType) return EINVAL;
    const auto& list = d->type == kInputType ? mState.rawFormats : mState.codedFormats;
    if (d->index >= list.size()) return EINVAL;
    // The struct is both question and answer, so the two fields asked about are saved before it is
    // cleared.
    const uint32_t index = d->index, type = d->type;
    *d = {};
    d->index = index;
    d->type = type;
    d->pixelformat = list[index];
    d->flags = type == kOutputType ? V4L2_FMT_FLAG_COMPRESSED : 0;
    strncpy(reinterpret_cast<char*>(d->description), describeFormat(d->pixelformat),
            sizeof(d->description) - 1);
    return 0;
}

int NodeContext::enumFrameSizes(v4l2_frmsizeenum* f) const {
    // Each format has a single entry, either one size or one range, so enumeration ends at index
    // 1.
    if (f->index != 0) return EINVAL;
    const uint32_t format = f->pixel_format;
    // A picture format takes the sizes the coded format chosen now codes.
    const bool raw = std::find(mState.rawFormats.begin(), mState.rawFormats.end(), format) !=
                     mState.rawFormats.end();
    const bool coded = std::find(mState.codedFormats.begin(), mState.codedFormats.end(), format) !=
                       mState.codedFormats.end();
    if (!raw && !coded) return EINVAL;
    // A raw format is looked up under the coded format now set on the output queue, so its answer
    // can change after VIDIOC_S_FMT there. With no entry, a raw format falls back to kDefaultSizes
    // while a coded one is refused.
    auto it = mState.frameSizes.find(raw ? mOutput.format.fmt.pix_mp.pixelformat : format);
    if (it == mState.frameSizes.end()) {
        if (!raw) return EINVAL;
        *f = {};
        f->pixel_format = format;
        f->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        f->stepwise = kDefaultSizes;
        return 0;
    }
    *f = {};
    f->pixel_format = format;
    f->type = it->second.type;
    if (f->type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        // A discrete entry keeps its one size in the maximum fields of the stepwise struct.
        f->discrete = {it->second.stepwise.max_width, it->second.stepwise.max_height};
    } else {
        f->stepwise = it->second.stepwise;
    }
    // The driver's own convention: the profiles and the highest level it codes.
    if (!mState.standardOnly && !raw) {
        f->reserved[0] = it->second.profileMask;
        f->reserved[1] = it->second.levelWord;
    }
    return 0;
}

// Adjusts a request to what the node can take and writes the result back over it, leaving the
// node's own state alone. A wrong type or an unlisted pixel format gives EINVAL with the struct
// untouched; other values are brought into range instead of refused.
int NodeContext::tryFormat(v4l2_format* f) const {
    if (f->type != kInputType && f->type != kOutputType) return EINVAL;
    auto& pix = f->fmt.pix_mp;
    const auto& coded =
            f->type == kOutputType ? pix.pixelformat : mOutput.format.fmt.pix_mp.pixelformat;
    // A raw picture is bounded by the range of the coded format chosen now. Discrete entries have
    // no range to fit into, so they use the default one too.
    auto sizes = mState.frameSizes.find(coded);
    const v4l2_frmsize_stepwise& range =
            sizes != mState.frameSizes.end() && sizes->second.type != V4L2_FRMSIZE_TYPE_DISCRETE
                    ? sizes->second.stepwise
                    : kDefaultSizes;
    // The answer is built apart from the request, since pix points into the caller's struct and
    // its wishes for line length and buffer size are still read further down.
    v4l2_pix_format_mplane out{};
    out.pixelformat = pix.pixelformat;
    out.field = V4L2_FIELD_NONE;
    if (f->type == kInputType) {
        if (std::find(mState.rawFormats.begin(), mState.rawFormats.end(), pix.pixelformat) ==
            mState.rawFormats.end())
            return EINVAL;
        out.width = fitRange(pix.width, range.min_width, range.max_width, range.step_width);
        out.height = fitRange(pix.height, range.min_height, range.max_height, range.step_height);
        out.colorspace =
                pix.colorspace ? pix.colorspace : static_cast<uint32_t>(V4L2_COLORSPACE_REC709);
        out.xfer_func = pix.xfer_func;
        out.ycbcr_enc = pix.ycbcr_enc;
        out.quantization = pix.quantization;
        const uint32_t bpp2 = bytesPerPixelTimes2(pix.pixelformat);
        // Only 4:2:0 formats are split over the node's configured number of planes; packed RGB and
        // the compressed RGBA layout take a single plane.
        const uint32_t planes = bpp2 == 3 ? mState.planes : 1;
        out.num_planes = static_cast<uint8_t>(planes);
        // A line holds at least the picture's width; a client may ask for a longer one.
        const uint32_t minLine = bpp2 == 3 ? out.width : out.width * bpp2 / 2;
        // The wish is capped at four times the minimum, then raised to the minimum. For NV12 at
        // width 640, a wish of 0 gives 640, 700 stays 700 and 5000 becomes 2560.
        const uint32_t line = std::max<uint32_t>(
                std::min<uint32_t>(pix.plane_fmt[0].bytesperline, minLine * 4), minLine);
        if (planes == 1) {
            out.plane_fmt[0].bytesperline = line;
            // With one plane the chroma follows the luma in the same buffer: 640x480 NV12 needs
            // 640 * 480 * 3 / 2 = 460800 bytes. A client may ask for up to twice that and never
            // gets less.
            const uint32_t total = bpp2 == 3 ? line * out.height * 3 / 2 : line * out.height;
            out.plane_fmt[0].sizeimage =
                    std::max(std::min(pix.plane_fmt[0].sizeimage, total * 2), total);
        } else {
            out.plane_fmt[0].bytesperline = line;
            out.plane_fmt[0].sizeimage = line * out.height;
            // The chroma is half the size of the luma, shared among the planes after the first. At
            // 640x480, two planes give one of 153600 bytes with lines of 640, and three give two
            // of 76800 bytes with lines of 320.
            for (uint32_t i = 1; i < planes; ++i) {
                out.plane_fmt[i].bytesperline = planes == 2 ? line : line / 2;
                out.plane_fmt[i].sizeimage = line * out.height / 2 / (planes - 1);
            }
        }
    } else {
        if (std::find(mState.codedFormats.begin(), mState.codedFormats.end(), pix.pixelformat) ==
            mState.codedFormats.end())
            return EINVAL;
        // The size and colours asked for on the coded side are ignored: they come from the raw
        // format, the one place where they can be chosen.
        const auto& raw = mInput.format.fmt.pix_mp;
        out.width = raw.width;
        out.height = raw.height;
        out.colorspace = raw.colorspace;
        out.xfer_func = raw.xfer_func;
        out.ycbcr_enc = raw.ycbcr_enc;
        out.quantization = raw.quantization;
        out.num_planes = 1;
        out.plane_fmt[0].sizeimage =
                std::clamp(pix.plane_fmt[0].sizeimage, kMinCodedSize, kMaxCodedSize);
        // Compressed data has no lines, so the line length is 0.
        out.plane_fmt[0].bytesperline = 0;
    }
    // Clearing the whole struct also blanks the reserved bytes and unused planes. The type must be
    // saved first, and pix, which points into the same memory, must not be read as the request
    // after this.
    const uint32_t type = f->type;
    zero(f, sizeof(*f));
    f->type = type;
    f->fmt.pix_mp = out;
    return 0;
}

int NodeContext::setFormat(v4l2_format* f) {
    Queue* q = queueFor(f->type);
    if (!q) return EINVAL;
    // Buffer sizes follow from the format, so it stays fixed while the queue has buffers, even
    // when it isn't streaming.
    if (q->streaming || !q->bufs.empty()) return EBUSY;
    const int err = tryFormat(f);
    if (err) return err;
    // The adjusted format is stored, not the one asked for, and the caller sees the same values in
    // its struct.
    q->format = *f;
    return 0;
}

// Both queues share one interval, so setting it through either type changes what the other
// reports. A set request goes on into the code that answers a get, which shows the caller the
// value taken.
int NodeContext::streamParm(unsigned long request, v4l2_streamparm* p) {
    if (p->type != kInputType && p->type != kOutputType) return EINVAL;
    if (request == VIDIOC_S_PARM) {
        v4l2_fract t =
                p->type == kInputType ? p->parm.output.timeperframe : p->parm.capture.timeperframe;
        // A missing interval is the default one, as drivers take it.
        if (t.numerator == 0 || t.denominator == 0) t = {1, 30};
        mTimePerFrame = t;
    }
    const uint32_t type = p->type;
    zero(p, sizeof(*p));
    p->type = type;
    if (type == kInputType) {
        p->parm.output.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.output.timeperframe = mTimePerFrame;
    } else {
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = mTimePerFrame;
    }
    return 0;
}

// Crop and compose targets share the one rectangle in mCrop, and a width of 0 there means none was
// set, in which case the whole picture is reported. Default and bounds targets can be read but not
// set.
int NodeContext::selection(unsigned long request, v4l2_selection* s) {
    if (s->type != kInputType) return EINVAL;
    const auto& pix = mInput.format.fmt.pix_mp;
    const v4l2_rect bounds{0, 0, pix.width, pix.height};
    v4l2_rect r{};
    switch (s->target) {
        case V4L2_SEL_TGT_CROP:
        case V4L2_SEL_TGT_COMPOSE:
            if (request == VIDIOC_G_SELECTION) {
                r = mCrop.width ? mCrop : bounds;
                break;
            }
            r = s->r;
            // The corner is fitted first because the room left for the size depends on it. On a
            // picture 640 wide, left 600 with width 100 becomes width 40, and left 900 becomes 639
            // with width 1, so the rectangle never comes out empty.
            r.left = std::clamp<int32_t>(r.left, 0, static_cast<int32_t>(pix.width) - 1);
            r.top = std::clamp<int32_t>(r.top, 0, static_cast<int32_t>(pix.height) - 1);
            r.width = std::clamp<uint32_t>(r.width, 1, pix.width - static_cast<uint32_t>(r.left));
            r.height = std::clamp<uint32_t>(r.height, 1, pix.height - static_cast<uint32_t>(r.top));
            mCrop = r;
            break;
        case V4L2_SEL_TGT_CROP_DEFAULT:
        case V4L2_SEL_TGT_CROP_BOUNDS:
        case V4L2_SEL_TGT_COMPOSE_DEFAULT:
        case V4L2_SEL_TGT_COMPOSE_BOUNDS:
            if (request == VIDIOC_S_SELECTION) return EINVAL;
            r = bounds;
            break;
        default: return EINVAL;
    }
    s->r = r;
    zero(s->reserved, sizeof(s->reserved));
    return 0;
}

int NodeContext::priorityRequest(unsigned long request, uint32_t* prio) {
    if (request == VIDIOC_S_PRIORITY) {
        if (outranked()) return EBUSY;
        if (*prio < V4L2_PRIORITY_BACKGROUND || *prio > V4L2_PRIORITY_RECORD) return EINVAL;
        mPriority = *prio;
        return 0;
    }
    // A get reports the highest priority among the handles on this node, which need not be this
    // handle's own.
    uint32_t highest = mPriority;
    for (const auto& [fd, ctx] : mState.contexts)
        if (ctx->node() == mNode) highest = std::max(highest, ctx->priority());
    *prio = highest;
    return 0;
}

// Equal priorities don't block each other: only a strictly higher one on the same node counts.
bool NodeContext::outranked() const {
    for (const auto& [fd, ctx] : mState.contexts)
        if (ctx.get() != this && ctx->node() == mNode && ctx->priority() > mPriority) return true;
    return false;
}

int NodeContext::subscribe(const v4l2_event_subscription* s) {
    switch (s->type) {
        case V4L2_EVENT_EOS:
        case V4L2_EVENT_KYN_VENC_ERROR: break;
        case V4L2_EVENT_CTRL:
            if (!findControl(s->id)) return EINVAL;
            break;
        default: return EINVAL;  // an encoder has no source changes and no other events
    }
    // The id has meaning only for control events. Storing 0 for the others lets the comparison
    // below find a repeated subscription whatever id the caller left in the struct.
    const uint32_t id = s->type == V4L2_EVENT_CTRL ? s->id : 0;
    // Subscribing again succeeds without effect: the first flags stay and no second initial event
    // is sent.
    for (const auto& sub : mSubscribed)
        if (sub.type == s->type && sub.id == id) return 0;
    mSubscribed.push_back({s->type, id, s->flags});
    const ControlInfo* info = s->type == V4L2_EVENT_CTRL ? findControl(id) : nullptr;
    // A class control has no value to report.
    if (info && info->type != V4L2_CTRL_TYPE_CTRL_CLASS &&
        (s->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL)) {
        // The initial event reports the control's present state, flagged as a change of both value
        // and flags. Controls that can't be read or hold no plain value report 0.
        v4l2_event e{};
        e.type = V4L2_EVENT_CTRL;
        e.id = id;
        e.u.ctrl.changes = V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS;
        e.u.ctrl.type = info->type;
        e.u.ctrl.value = info->isValue() && !(info->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
                                 ? controlValue(*info)
                                 : 0;
        e.u.ctrl.flags = info->flags;
        e.u.ctrl.minimum = static_cast<int32_t>(info->minimum);
        e.u.ctrl.maximum = static_cast<int32_t>(info->maximum);
        e.u.ctrl.step = static_cast<int32_t>(info->step);
        e.u.ctrl.default_value = static_cast<int32_t>(info->defaultValue);
        queueEvent(e);
    }
    return 0;
}

int NodeContext::unsubscribe(const v4l2_event_subscription* s) {
    auto match = [s](const Subscription& sub) {
        // V4L2_EVENT_ALL clears every subscription. Otherwise the type decides, and the id is
        // compared for control events alone.
        return s->type == V4L2_EVENT_ALL ||
               (sub.type == s->type && (s->type != V4L2_EVENT_CTRL || sub.id == s->id));
    };
    mSubscribed.erase(std::remove_if(mSubscribed.begin(), mSubscribed.end(), match),
                      mSubscribed.end());
    // Events of a subscription that is gone are dropped with it.
    mEvents.erase(std::remove_if(mEvents.begin(), mEvents.end(),
                                 [&](const v4l2_event& e) {
                                     // This looks through the subscriptions that remain, so it has
                                     // to run after the erase above.
                                     for (const auto& sub : mSubscribed)
                                         if (sub.type == e.type &&
                                             (e.type != V4L2_EVENT_CTRL || sub.id == e.id))
                                             return false;
                                     return true;
                                 }),
                  mEvents.end());
    return 0;
}

// Stamps the event with a sequence number and monotonic time, stores it and wakes waiters. The
// number is used up even when the event merges into another or is later dropped, so a reader may
// see gaps.
void NodeContext::queueEvent(const v4l2_event& event) {
    v4l2_event e = event;
    e.sequence = mEventSequence++;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    e.timestamp = ts;
    // A control keeps one pending event, brought up to date, as the kernel merges them.
    if (e.type == V4L2_EVENT_CTRL) {
        for (auto& pending : mEvents) {
            if (pending.type == V4L2_EVENT_CTRL && pending.id == e.id) {
                const uint32_t changes = pending.u.ctrl.changes;
                // The pending event keeps its place in the queue but takes the new value, time and
                // sequence. The change bits are joined, so an unread initial event still says that
                // the flags are news after a later value change.
                pending = e;
                pending.u.ctrl.changes |= changes;
                wake();
                return;
            }
        }
    }
    // A full queue loses its oldest event, so a client that never reads holds 64 at most and finds
    // the latest ones.
    if (mEvents.size() >= kMaxEvents) mEvents.pop_front();
    mEvents.push_back(e);
    wake();
}

// Queues a bare event of this type if the client subscribed to it, otherwise nothing. It can stop
// at the first match because subscribe() keeps one entry per type here; control events need a
// payload and go through controlChanged().
void NodeContext::raiseEvent(uint32_t type) {
    for (const auto& sub : mSubscribed) {
        if (sub.type != type) continue;
        v4l2_event e{};
        e.type = type;
        queueEvent(e);
        return;
    }
}

void NodeContext::raiseDecoderEvent(uint32_t type) {
    if (mDecoder) mDecoder->raise(type);
}

void NodeContext::controlChanged(const ControlInfo& info, int32_t value) {
    for (const auto& sub : mSubscribed) {
        // The handle that made the change hears of it only when it asked to.
        if (sub.type != V4L2_EVENT_CTRL || sub.id != info.id ||
            !(sub.flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK))
            continue;
        v4l2_event e{};
        e.type = V4L2_EVENT_CTRL;
        e.id = info.id;
        e.u.ctrl.changes = V4L2_EVENT_CTRL_CH_VALUE;
        e.u.ctrl.type = info.type;
        e.u.ctrl.value = value;
        e.u.ctrl.flags = info.flags;
        e.u.ctrl.minimum = static_cast<int32_t>(info.minimum);
        e.u.ctrl.maximum = static_cast<int32_t>(info.maximum);
        e.u.ctrl.step = static_cast<int32_t>(info.step);
        e.u.ctrl.default_value = static_cast<int32_t>(info.defaultValue);
        queueEvent(e);
    }
}

int NodeContext::dqevent(v4l2_event* e) {
    // An empty queue answers ENOENT at once, on a blocking handle too.
    if (mEvents.empty()) return ENOENT;
    *e = mEvents.front();
    mEvents.pop_front();
    // Counted after the removal: with three events queued, the first one read says 2.
    e->pending = static_cast<uint32_t>(mEvents.size());
    return 0;
}

// Serves both the real command and its trial form; with apply false the struct is checked and
// normalised, and the stream is left alone.
int NodeContext::encoderCommand(v4l2_encoder_cmd* c, bool apply) {
    if (c->cmd != V4L2_ENC_CMD_STOP && c->cmd != V4L2_ENC_CMD_START) return EINVAL;
    // The node honours no command flag (it stops at once, whatever the GOP); the answer
    // says so by clearing them, as memory-to-memory drivers do.
    c->flags = 0;
    zero(c->raw.data, sizeof(c->raw.data));
    if (!apply) return 0;
    if (c->cmd == V4L2_ENC_CMD_STOP) {
        // Stopping only leaves a mark. run() acts on it once the pending pictures are coded, and
        // the client learns of the end from the buffer flagged LAST and from the EOS event.
        mStopPending = true;
        schedule();
        return 0;
    }
    // A start withdraws a stop not yet carried out and clears the end-of-stream state that keeps
    // the capture side readable in readiness().
    mStopPending = false;
    mOutput.lastDequeued = false;
    wake();
    return 0;
}

void NodeContext::startSession() {
    // The session is made on first need, so formats and controls set before the first picture are
    // taken into account. If none results, mSession stays null, callers have to check it, and the
    // next call tries again.
    if (!mSession) mSession = makeEncodeSession(settings());
}

namespace {

// The 6-byte filler NAL unit the driver ends its outputs with in dummy-NAL mode.
const uint8_t* dummyNal(uint32_t coded) {
    static const uint8_t kAvcFiller[6] = {0, 0, 0, 1, 0x0C, 0x80};
    static const uint8_t kHevcFiller[6] = {0, 0, 1, 0x4C, 0x01, 0x80};
    // Both tables have the same length, which kDummyNalBytes must match, since callers copy that
    // many bytes from either one.
    return coded == V4L2_PIX_FMT_H265 || coded == V4L2_PIX_FMT_HEVC ? kHevcFiller : kAvcFiller;
}
constexpr size_t kDummyNalBytes = 6;

}  // namespace

// Maps a bitstream buffer and returns where its data may start, with the bytes available in room.
// The room is bounded by both the real memory and the plane's declared length: 65536 of each with
// an offset of 16 leaves 65520. If mapping fails or the offset leaves nothing, the result is null
// and the room 0.
uint8_t* NodeContext::captureMemory(uint32_t index, size_t* room) {
    Buf& buf = mOutput.bufs[index];
    const v4l2_plane& plane = buf.planes[0];
    const int fd = mOutput.memory == V4L2_MEMORY_MMAP ? buf.memory[0] : plane.m.fd;
    size_t size = 0;
    uint8_t* data = buf.mapped[0].map(fd, PROT_READ | PROT_WRITE, &size);
    *room = 0;
    if (!data || plane.data_offset >= std::min<size_t>(size, plane.length)) return nullptr;
    *room = std::min<size_t>(size, plane.length) - plane.data_offset;
    return data + plane.data_offset;
}

// Logs why a picture was not coded and returns false, so that encodeOne() can report and leave in
// one statement. Reasons longer than 255 characters are cut.
bool NodeContext::codingFailed(uint32_t inputIndex, const char* format, ...) const {
    char why[256];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof(why), format, args);
    va_end(args);
    fprintf(stderr, "kyn-vcodec: video%d: picture in buffer %u not coded: %s\n", mNode, inputIndex,
            why);
    return false;
}

// Codes one raw picture into one bitstream buffer and reports the bytes written and the buffer
// flags. It moves no buffer between lists; on false, run() gives the picture back and keeps the
// bitstream buffer for the next one.
bool NodeContext::encodeOne(uint32_t inputIndex, uint32_t captureIndex, uint32_t* bytesused,
                            uint32_t* flags) {
    startSession();
    if (!mSession) return codingFailed(inputIndex, "no coder for these formats and controls");
    Buf& buf = mInput.bufs[inputIndex];
    const uint32_t planes = planesOf(mInput);
    Picture picture;
    picture.pixelformat = mInput.format.fmt.pix_mp.pixelformat;
    picture.width = mInput.format.fmt.pix_mp.width;
    picture.height = mInput.format.fmt.pix_mp.height;
    picture.planes = planes;
    for (uint32_t i = 0; i < planes && i < 3; ++i) {
        const v4l2_plane& p = buf.planes[i];
        const int fd = mInput.memory == V4L2_MEMORY_MMAP ? buf.memory[i] : p.m.fd;
        size_t size = 0;
        const uint8_t* data = buf.mapped[i].map(fd, PROT_READ, &size);
        if (!data) return codingFailed(inputIndex, "plane %u (fd %d) cannot be mapped", i, fd);
        // In V4L2 bytesused includes data_offset, so the payload is the difference. The check
        // keeps the unsigned subtraction below from wrapping: an offset of 1200 with 1000 bytes
        // used would come out near four billion.
        if (p.bytesused > size || p.data_offset > p.bytesused)
            return codingFailed(
                    inputIndex,
                    "plane %u (fd %d): bytesused %u, data_offset %u, %zu bytes of memory", i, fd,
                    p.bytesused, p.data_offset, size);
        picture.plane[i] = data + p.data_offset;
        picture.planeSize[i] = p.bytesused - p.data_offset;
    }
    // The coded picture goes straight into the bitstream buffer, as the hardware writes it.
    size_t room = 0;
    uint8_t* out = captureMemory(captureIndex, &room);
    Packet packet;
    // A key-frame request is spent on one picture, so it is cleared as it is read.
    const bool force = mForceKey;
    mForceKey = false;
    const EncodeSettings s = settings();
    if (s.coded == V4L2_PIX_FMT_HEIF && control(V4L2_CID_KYN_VENC_TILE_LAYOUT, 0) != 0) {
        // An image with a tile layout is coded tile by tile, the table of tile sizes at its end.
        TileGrid grid;
        std::vector<uint8_t> image;
        if (!tileGridFor(control(V4L2_CID_KYN_VENC_TILE_LAYOUT, 0), picture.width, picture.height,
                         &grid) ||
            !encodeTiles(picture, grid, s, &image))
            return codingFailed(inputIndex, "the tiles of the image cannot be coded");
        mState.recordEncoded(s);
        *bytesused = writeCapture(captureIndex, image);
        *flags = V4L2_BUF_FLAG_KEYFRAME | (*bytesused < image.size() ? V4L2_BUF_FLAG_ERROR : 0);
        return true;
    }
    const int64_t ts =
            static_cast<int64_t>(buf.info.timestamp.tv_sec) * 1000000 + buf.info.timestamp.tv_usec;
    if (!mSession->encode(picture, ts, s, force, {out, room}, &packet))
        return codingFailed(inputIndex, "%s", mSession->lastError().c_str());
    mState.recordEncoded(s);
    size_t used = packet.size;
    // A picture cut at the buffer's end is handed out marked as damaged.
    *flags =
            (packet.keyFrame ? V4L2_BUF_FLAG_KEYFRAME : 0) | (packet.cut ? V4L2_BUF_FLAG_ERROR : 0);
    if (control(V4L2_CID_KYN_VENC_DUMMY_NAL, 0) != 0) {
        // The filler is limited to the space left behind the picture: with 4 bytes free, 4 are
        // written. The difference is unsigned, so this relies on the packet being no larger than
        // the room given to the session.
        const size_t n = std::min(kDummyNalBytes, room - used);
        if (n > 0) memcpy(out + used, dummyNal(s.coded), n);
        used += n;
    }
    *bytesused = static_cast<uint32_t>(used);
    return true;
}

// Copies ready-made bytes, such as stream headers or a tiled image, into a bitstream buffer. What
// doesn't fit is dropped, and a caller can tell by comparing the result with the size it passed.
uint32_t NodeContext::writeCapture(uint32_t index, const std::vector<uint8_t>& bytes) {
    size_t room = 0;
    uint8_t* out = captureMemory(index, &room);
    const size_t n = std::min(bytes.size(), room);
    if (n > 0) memcpy(out, bytes.data(), n);
    return static_cast<uint32_t>(n);
}

// Completes a bitstream buffer: fills in its metadata, puts it on the done list, records it in
// mState and wakes waiters. The caller must already have taken the index off the pending list, as
// this doesn't. Without a source picture, as at the end of a drain, the timestamp and timecode are
// zero.
void NodeContext::finishCapture(uint32_t index, uint32_t bytesused, const Buf* source,
                                uint32_t flags) {
    Buf& buf = mOutput.bufs[index];
    v4l2_plane& plane = buf.planes[0];
    plane.bytesused = bytesused;
    // The bitstream buffer carries the timestamp, timecode and timestamp source of the
    // picture it codes; the frame-type flags are the encoder's own.
    constexpr uint32_t kCopied = V4L2_BUF_FLAG_TIMECODE | V4L2_BUF_FLAG_TSTAMP_SRC_MASK;
    // Buffers are used again and again, so the marks of the previous round are cleared before the
    // new ones go in; otherwise an old KEYFRAME or LAST would stick to a later picture.
    buf.info.flags =
            (buf.info.flags & ~(V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_LAST | V4L2_BUF_FLAG_KEYFRAME |
                                V4L2_BUF_FLAG_CODECCONFIG | V4L2_BUF_FLAG_ERROR | kCopied)) |
            flags | V4L2_BUF_FLAG_DONE | (source ? source->info.flags & kCopied : 0);
    buf.info.timestamp = source ? source->info.timestamp : timeval{};
    const bool timecode = source && (source->info.flags & V4L2_BUF_FLAG_TIMECODE);
    buf.info.timecode = timecode ? source->info.timecode : v4l2_timecode{};
    // The count covers every bitstream buffer, header and empty ones included, so it runs apart
    // from the picture count in finishInput().
    buf.info.sequence = mCaptureSequence++;
    buf.state = Buf::State::Done;
    mOutput.done.push_back(index);
    ProducedBuffer rec;
    rec.timestampUs = static_cast<uint64_t>(buf.info.timestamp.tv_sec) * 1000000u +
                      static_cast<uint64_t>(buf.info.timestamp.tv_usec);
    rec.flags = buf.info.flags;
    rec.size = bytesused;
    if (bytesused > 0) {
        // Only the unit's first bytes are kept, so a record costs little whatever the stream.
        size_t room = 0;
        const uint8_t* data = captureMemory(index, &room);
        const size_t kept = std::min<size_t>({bytesused, room, ProducedBuffer::kKeptBytes});
        if (data) rec.bytes.assign(data, data + kept);
    }
    rec.codedBy = std::this_thread::get_id();
    mState.recordProduced(std::move(rec));
    // The drain is over: the last buffer is out.
    if (flags & V4L2_BUF_FLAG_LAST) raiseEvent(V4L2_EVENT_EOS);
    wake();
}

// Gives a raw picture back to the client. One that could not be coded takes the same way back, and
// run() reports it with an event.
void NodeContext::finishInput(uint32_t index) {
    Buf& buf = mInput.bufs[index];
    buf.info.flags = (buf.info.flags & ~V4L2_BUF_FLAG_QUEUED) | V4L2_BUF_FLAG_DONE;
    buf.info.sequence = mOutputSequence++;
    buf.state = Buf::State::Done;
    mInput.done.push_back(index);
    wake();
}

// Moves the stream on as far as the queues allow. Each turn of the loop looks at the first free
// bitstream buffer and uses it for the headers, a picture or the end mark; it stops when there is
// no such buffer or nothing to put in one. A picture that fails leaves the bitstream buffer at the
// front for the next turn.
void NodeContext::run() {
    if (mDecoder) {
        mDecoder->run();
        return;
    }
    if (!mInput.streaming || !mOutput.streaming || mState.holdOutput) return;
    while (!mOutput.pending.empty()) {
        const uint32_t cap = mOutput.pending.front();
        const bool prepend = settings().prependHeader;
        // Headers go out once, ahead of the first picture, in a buffer of their own. With two
        // bitstream buffers and one picture waiting, the first gets the headers and the second the
        // picture; with a single one, the picture stays pending until another is queued.
        if (!mHeaderSent) {
            if (prepend) {
                mHeaderSent = true;
            } else if (!mInput.pending.empty()) {
                startSession();
                if (!mSession) break;
                // Marked only once a session exists, so a failed start is tried again on a later
                // run. It must also come before the empty-header case, which continues the loop
                // and would otherwise return here forever.
                mHeaderSent = true;
                std::vector<uint8_t> header = mSession->header();
                if (header.empty()) continue;  // a codec without stream headers
                // In dummy-NAL mode every coded output ends with it, the headers' too.
                if (control(V4L2_CID_KYN_VENC_DUMMY_NAL, 0) != 0) {
                    const uint8_t* filler = dummyNal(settings().coded);
                    header.insert(header.end(), filler, filler + kDummyNalBytes);
                }
                mOutput.pending.pop_front();
                // The picture is only looked at, not taken off its list: the headers borrow its
                // timestamp, and it is coded on a later turn.
                finishCapture(cap, writeCapture(cap, header), &mInput.bufs[mInput.pending.front()],
                              V4L2_BUF_FLAG_CODECCONFIG);
                continue;
            } else if (mStopPending) {
                mHeaderSent = true;  // an empty stream has no header
            } else {
                break;
            }
        }
        if (!mInput.pending.empty()) {
            const uint32_t in = mInput.pending.front();
            const Buf& buf = mInput.bufs[in];
            // A client can end the stream by flagging its final input buffer instead of sending a
            // stop command.
            const bool last = buf.info.flags & V4L2_BUF_FLAG_LAST;
            bool hasData = false;
            // One plane with data makes it a picture. A buffer with none is never coded but still
            // uses up a bitstream buffer, so the client gets an answer for it: the end mark if it
            // was flagged last, an empty buffer without output otherwise.
            for (uint32_t i = 0; i < planesOf(mInput); ++i)
                hasData = hasData || buf.planes[i].bytesused > 0;
            mInput.pending.pop_front();
            if (hasData) {
                uint32_t bytesused = 0;
                uint32_t flags = 0;
                if (!encodeOne(in, cap, &bytesused, &flags)) {
                    finishInput(in);
                    raiseEvent(V4L2_EVENT_KYN_VENC_ERROR);
                    continue;
                }
                mOutput.pending.pop_front();
                // The bitstream buffer is completed before the picture, since its timestamp and
                // timecode are read from the picture's buffer.
                finishCapture(cap, bytesused, &buf, flags | (last ? V4L2_BUF_FLAG_LAST : 0));
            } else {
                mOutput.pending.pop_front();
                finishCapture(cap, 0, &buf, last ? V4L2_BUF_FLAG_LAST : V4L2_BUF_FLAG_NO_OUTPUT);
            }
            finishInput(in);
            // The buffer just completed carried the LAST flag, so a stop command still waiting has
            // been answered; left set, it would produce a second end mark.
            if (last) mStopPending = false;
            continue;
        }
        // Reached only with no pictures pending, so everything queued before the stop comes out
        // ahead of the end mark. That mark is an empty buffer flagged LAST, and finishCapture()
        // raises EOS with it.
        if (mStopPending) {
            mOutput.pending.pop_front();
            finishCapture(cap, 0, nullptr, V4L2_BUF_FLAG_LAST);
            mStopPending = false;
            continue;
        }
        break;
    }
}

}  // namespace kyn::vcodec_driver
