#include "NodeContext.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <v4l2/KynVideoDev.h>

#include "DriverState.h"

namespace kyn::vcodec_driver {
namespace {

constexpr uint32_t kInputType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOutputType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kMinCodedSize = 64 * 1024;
constexpr uint32_t kMinDimension = 16;
constexpr uint32_t kMaxDimension = 8192;

uint32_t bytesPerPixelTimes2(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_RGB32:
        case V4L2_PIX_FMT_ARGB32:
        case V4L2_PIX_FMT_RGBA8888_AFBC:
            return 8;
        case V4L2_PIX_FMT_RGB24:
            return 6;
        default:
            return 3;  // 4:2:0
    }
}

// A shared read-write mapping of a dma-buf stand-in, released with the object.
class Mapping {
public:
    Mapping(int fd, size_t size, int prot) : mSize(size) {
        if (fd >= 0 && size > 0) {
            void* p = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) mData = static_cast<uint8_t*>(p);
        }
    }
    ~Mapping() {
        if (mData) munmap(mData, mSize);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    uint8_t* data() const { return mData; }

private:
    uint8_t* mData = nullptr;
    size_t mSize;
};

size_t fileSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    return static_cast<size_t>(st.st_size);
}

bool validFd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace

NodeContext::NodeContext(DriverState& state, int fd, int node, std::string driver)
    : mState(state), mFd(fd), mNode(node), mDriver(std::move(driver)) {
    mInput.type = kInputType;
    mOutput.type = kOutputType;
    auto& in = mInput.format.fmt.pix_mp;
    mInput.format.type = kInputType;
    in.width = 640;
    in.height = 480;
    in.pixelformat = V4L2_PIX_FMT_NV12;
    in.num_planes = 1;
    in.plane_fmt[0].sizeimage = 640 * 480 * 3 / 2;
    in.plane_fmt[0].bytesperline = 640;
    auto& out = mOutput.format.fmt.pix_mp;
    mOutput.format.type = kOutputType;
    out.pixelformat = V4L2_PIX_FMT_H264;
    out.num_planes = 1;
    out.plane_fmt[0].sizeimage = kMinCodedSize;
    mParm.type = kInputType;
    mParm.parm.output.timeperframe = {1, 30};
}

NodeContext::~NodeContext() = default;

NodeContext::Queue* NodeContext::queueFor(uint32_t type) {
    if (type == kInputType) return &mInput;
    if (type == kOutputType) return &mOutput;
    return nullptr;
}

uint32_t NodeContext::planesOf(const Queue& q) const { return q.format.fmt.pix_mp.num_planes; }

void NodeContext::wake() {
    const uint64_t one = 1;
    if (write(mFd, &one, sizeof(one)) < 0) {
        // The counter is saturated only after 2^64 wakes; nothing to do.
    }
}

short NodeContext::readiness() const {
    short r = 0;
    if (!mOutput.done.empty()) r |= POLLIN;
    if (!mInput.done.empty()) r |= POLLOUT;
    if (!mEvents.empty()) r |= POLLPRI;
    return r;
}

void NodeContext::raiseEvent(uint32_t type) {
    if (!mSubscribed.count(type)) return;
    v4l2_event e{};
    e.type = type;
    e.sequence = mEventSequence++;
    mEvents.push_back(e);
    wake();
}

int32_t NodeContext::control(uint32_t id, int32_t fallback) const {
    auto it = mControls.find(id);
    return it == mControls.end() ? fallback : it->second;
}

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
            s.profile = control(V4L2_CID_MPEG_VIDEO_HEVC_PROFILE, -1);
            s.level = control(V4L2_CID_MPEG_VIDEO_HEVC_LEVEL, -1);
            break;
        case V4L2_PIX_FMT_MPEG4:
            s.profile = control(V4L2_CID_MPEG_VIDEO_MPEG4_PROFILE, -1);
            s.level = control(V4L2_CID_MPEG_VIDEO_MPEG4_LEVEL, -1);
            break;
        default:
            s.profile = control(V4L2_CID_MPEG_VIDEO_H264_PROFILE, -1);
            s.level = control(V4L2_CID_MPEG_VIDEO_H264_LEVEL, -1);
            break;
    }
    s.minQp = control(V4L2_CID_KYN_VENC_MIN_QP, 0);
    s.maxQp = control(V4L2_CID_KYN_VENC_MAX_QP, 0);
    s.frameQp = control(V4L2_CID_KYN_VENC_FRAME_QP, -1);
    s.tier = control(V4L2_CID_MPEG_VIDEO_HEVC_TIER, 0);
    s.prependHeader = control(V4L2_CID_MPEG_VIDEO_HEADER_MODE, 0) != 0 &&
                      control(V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR, 0) != 0;
    s.frameRate = mParm.parm.output.timeperframe.numerator
                          ? mParm.parm.output.timeperframe.denominator / mParm.parm.output.timeperframe.numerator
                          : 0;
    return s;
}

int NodeContext::ioctl(unsigned long request, void* arg) {
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            strncpy(reinterpret_cast<char*>(cap->driver), mDriver.c_str(), sizeof(cap->driver) - 1);
            strncpy(reinterpret_cast<char*>(cap->card), "kyn-vcodec", sizeof(cap->card) - 1);
            snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info), "platform:video%d", mNode);
            cap->device_caps = V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING;
            cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            const auto& list = d->type == kInputType ? mState.rawFormats : mState.codedFormats;
            if ((d->type != kInputType && d->type != kOutputType) || d->index >= list.size()) return EINVAL;
            d->pixelformat = list[d->index];
            d->flags = d->type == kOutputType ? V4L2_FMT_FLAG_COMPRESSED : 0;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* f = static_cast<v4l2_frmsizeenum*>(arg);
            auto it = mState.frameSizes.find(f->pixel_format);
            if (f->index != 0 || it == mState.frameSizes.end()) return EINVAL;
            f->type = it->second.type;
            if (f->type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                f->discrete = {it->second.stepwise.max_width, it->second.stepwise.max_height};
            } else {
                f->stepwise = it->second.stepwise;
            }
            f->reserved[0] = it->second.profileMask;
            f->reserved[1] = it->second.levelWord;
            return 0;
        }
        case VIDIOC_S_FMT:
            return setFormat(static_cast<v4l2_format*>(arg));
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            Queue* q = queueFor(f->type);
            if (!q) return EINVAL;
            *f = q->format;
            return 0;
        }
        case VIDIOC_REQBUFS:
            return reqbufs(static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_QUERYBUF:
            return querybuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_QBUF:
            return qbuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_DQBUF:
            return dqbuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_STREAMON:
            return streamon(*static_cast<uint32_t*>(arg));
        case VIDIOC_STREAMOFF:
            return streamoff(*static_cast<uint32_t*>(arg));
        case VIDIOC_S_PARM:
        case VIDIOC_G_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (p->type != kInputType) return EINVAL;
            if (request == VIDIOC_S_PARM) {
                if (p->parm.output.timeperframe.denominator == 0) return EINVAL;
                mParm.parm.output.timeperframe = p->parm.output.timeperframe;
            }
            p->parm.output.timeperframe = mParm.parm.output.timeperframe;
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            if (c->id == V4L2_CID_MIN_BUFFERS_FOR_OUTPUT) {
                c->value = mState.minInputBuffers;
            } else if (c->id == V4L2_CID_MIN_BUFFERS_FOR_CAPTURE) {
                c->value = mState.minOutputBuffers;
            } else {
                c->value = control(c->id, 0);
            }
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            return setControl(request, c->id, c->value);
        }
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_G_EXT_CTRLS:
            return extControls(request, static_cast<v4l2_ext_controls*>(arg));
        case VIDIOC_G_CROP: {
            auto* c = static_cast<v4l2_crop*>(arg);
            if (c->type != kOutputType) return EINVAL;
            c->c = {0, 0, mInput.format.fmt.pix_mp.width, mInput.format.fmt.pix_mp.height};
            return 0;
        }
        case VIDIOC_S_SELECTION: {
            auto* s = static_cast<v4l2_selection*>(arg);
            if (s->type != kInputType || (s->target != V4L2_SEL_TGT_COMPOSE && s->target != V4L2_SEL_TGT_CROP))
                return EINVAL;
            const auto& pix = mInput.format.fmt.pix_mp;
            s->r.width = std::min(s->r.width, pix.width);
            s->r.height = std::min(s->r.height, pix.height);
            mSelection = s->r;
            return 0;
        }
        case VIDIOC_SUBSCRIBE_EVENT: {
            auto* s = static_cast<v4l2_event_subscription*>(arg);
            mSubscribed.insert(s->type);
            return 0;
        }
        case VIDIOC_UNSUBSCRIBE_EVENT: {
            auto* s = static_cast<v4l2_event_subscription*>(arg);
            mSubscribed.erase(s->type);
            return 0;
        }
        case VIDIOC_DQEVENT:
            return dqevent(static_cast<v4l2_event*>(arg));
        case VIDIOC_ENCODER_CMD:
            return encoderCommand(static_cast<v4l2_encoder_cmd*>(arg));
        default:
            return ENOTTY;
    }
}

int NodeContext::setFormat(v4l2_format* f) {
    Queue* q = queueFor(f->type);
    if (!q) return EINVAL;
    if (q->streaming || !q->bufs.empty()) return EBUSY;
    auto& pix = f->fmt.pix_mp;
    if (f->type == kInputType) {
        if (std::find(mState.rawFormats.begin(), mState.rawFormats.end(), pix.pixelformat) == mState.rawFormats.end())
            return EINVAL;
        pix.width = std::clamp(pix.width, kMinDimension, kMaxDimension);
        pix.height = std::clamp(pix.height, kMinDimension, kMaxDimension);
        const uint32_t total = pix.width * pix.height * bytesPerPixelTimes2(pix.pixelformat) / 2;
        const uint32_t luma = pix.width * pix.height;
        const uint32_t planes = bytesPerPixelTimes2(pix.pixelformat) == 3 ? mState.planes : 1;
        pix.num_planes = static_cast<uint8_t>(planes);
        if (planes == 1) {
            pix.plane_fmt[0].sizeimage = std::max(pix.plane_fmt[0].sizeimage, total);
        } else {
            pix.plane_fmt[0].sizeimage = luma;
            for (uint32_t i = 1; i < planes; ++i) pix.plane_fmt[i].sizeimage = (total - luma) / (planes - 1);
        }
        for (uint32_t i = 0; i < planes; ++i) pix.plane_fmt[i].bytesperline = i == 0 ? pix.width : pix.width / (planes - 1);
    } else {
        if (std::find(mState.codedFormats.begin(), mState.codedFormats.end(), pix.pixelformat) ==
            mState.codedFormats.end())
            return EINVAL;
        pix.num_planes = 1;
        pix.plane_fmt[0].sizeimage = std::max(pix.plane_fmt[0].sizeimage, kMinCodedSize);
        pix.plane_fmt[0].bytesperline = 0;
    }
    q->format = *f;
    return 0;
}

int NodeContext::reqbufs(v4l2_requestbuffers* r) {
    Queue* q = queueFor(r->type);
    if (!q || r->memory != V4L2_MEMORY_DMABUF) return EINVAL;
    if (q->streaming) return EBUSY;
    q->bufs.clear();
    q->pending.clear();
    q->done.clear();
    r->count = std::min(r->count, mState.maxBuffers);
    q->bufs.resize(r->count);
    r->capabilities = V4L2_BUF_CAP_SUPPORTS_DMABUF;
    return 0;
}

int NodeContext::querybuf(v4l2_buffer* b) {
    Queue* q = queueFor(b->type);
    if (!q || b->memory != V4L2_MEMORY_DMABUF || b->index >= q->bufs.size() || !b->m.planes) return EINVAL;
    const uint32_t planes = planesOf(*q);
    if (b->length < planes) return EINVAL;
    b->length = planes;
    b->flags = q->bufs[b->index].state == Buf::State::Queued ? V4L2_BUF_FLAG_QUEUED : 0;
    for (uint32_t i = 0; i < planes; ++i) {
        b->m.planes[i] = {};
        b->m.planes[i].length = q->format.fmt.pix_mp.plane_fmt[i].sizeimage;
    }
    return 0;
}

int NodeContext::qbuf(v4l2_buffer* b) {
    Queue* q = queueFor(b->type);
    if (!q || b->memory != V4L2_MEMORY_DMABUF || b->index >= q->bufs.size() || !b->m.planes) return EINVAL;
    Buf& buf = q->bufs[b->index];
    if (buf.state != Buf::State::User) return EINVAL;
    const uint32_t planes = planesOf(*q);
    if (b->length < planes) return EINVAL;
    for (uint32_t i = 0; i < planes; ++i) {
        const v4l2_plane& p = b->m.planes[i];
        if (!validFd(p.m.fd)) return EINVAL;
        // The driver reads a picture's bytes and writes a bitstream plane up to its length;
        // either must lie inside the dma-buf, or mapping it would fault.
        const uint64_t end = b->type == kInputType ? uint64_t{p.data_offset} + p.bytesused : uint64_t{p.length};
        if (end > fileSize(p.m.fd)) return EINVAL;
    }
    QueuedBuffer rec;
    rec.type = b->type;
    rec.index = b->index;
    rec.flags = b->flags;
    rec.sequence = b->sequence;
    rec.timestampUs = static_cast<uint64_t>(b->timestamp.tv_sec) * 1000000u + static_cast<uint64_t>(b->timestamp.tv_usec);
    rec.planes = b->length;
    for (uint32_t i = 0; i < std::min<uint32_t>(b->length, 3); ++i) {
        rec.fd[i] = b->m.planes[i].m.fd;
        rec.bytesused[i] = b->m.planes[i].bytesused;
        rec.length[i] = b->m.planes[i].length;
        rec.dataOffset[i] = b->m.planes[i].data_offset;
    }
    rec.requestFd = b->request_fd;
    if (b->type == kInputType && (b->flags & V4L2_BUF_FLAG_EXTRA_META) && validFd(b->request_fd)) {
        const size_t size = fileSize(b->request_fd);
        Mapping meta(b->request_fd, size, PROT_READ);
        if (meta.data()) rec.metadata.assign(meta.data(), meta.data() + size);
    }
    mState.queued.push_back(std::move(rec));

    buf.info = *b;
    std::copy(b->m.planes, b->m.planes + planes, buf.planes);
    buf.info.m.planes = nullptr;
    buf.info.length = planes;
    buf.state = Buf::State::Queued;
    q->pending.push_back(b->index);
    b->flags |= V4L2_BUF_FLAG_QUEUED;
    run();
    return 0;
}

void NodeContext::fillBuffer(const Queue& q, uint32_t index, v4l2_buffer* b) const {
    const Buf& buf = q.bufs[index];
    v4l2_plane* planes = b->m.planes;
    const uint32_t count = planesOf(q);
    b->index = index;
    b->type = q.type;
    b->memory = V4L2_MEMORY_DMABUF;
    b->flags = buf.info.flags;
    b->field = V4L2_FIELD_NONE;
    b->timestamp = buf.info.timestamp;
    b->sequence = buf.info.sequence;
    b->length = count;
    for (uint32_t i = 0; i < count; ++i) planes[i] = buf.planes[i];
}

int NodeContext::dqbuf(v4l2_buffer* b) {
    Queue* q = queueFor(b->type);
    if (!q || b->memory != V4L2_MEMORY_DMABUF || !b->m.planes) return EINVAL;
    if (b->length < planesOf(*q)) return EINVAL;
    if (q->done.empty()) return EAGAIN;
    const uint32_t index = q->done.front();
    q->done.pop_front();
    q->bufs[index].state = Buf::State::User;
    fillBuffer(*q, index, b);
    return 0;
}

int NodeContext::streamon(uint32_t type) {
    Queue* q = queueFor(type);
    if (!q || q->bufs.empty()) return EINVAL;
    if (q->streaming) return 0;
    q->streaming = true;
    if (type == kOutputType) {
        mHeaderSent = false;
        mSession.reset();
    }
    run();
    return 0;
}

int NodeContext::streamoff(uint32_t type) {
    Queue* q = queueFor(type);
    if (!q) return EINVAL;
    q->streaming = false;
    for (auto& buf : q->bufs) buf.state = Buf::State::User;
    q->pending.clear();
    q->done.clear();
    if (type == kOutputType) {
        mHeaderSent = false;
        mSession.reset();
    }
    mStopPending = false;
    return 0;
}

int NodeContext::setControl(unsigned long request, uint32_t id, int32_t value) {
    Control rec;
    rec.request = request;
    rec.id = id;
    rec.value = value;
    mState.controls.push_back(rec);
    mControls[id] = value;
    if (id == V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME && value != 0) mForceKey = true;
    return 0;
}

int NodeContext::extControls(unsigned long request, v4l2_ext_controls* c) {
    if (c->count == 0 || !c->controls) return EINVAL;
    for (uint32_t i = 0; i < c->count; ++i) {
        v4l2_ext_control& ctrl = c->controls[i];
        const uint32_t id = ctrl.id;
        const bool compound = id == V4L2_CID_KYN_COLOR_DESC || id == V4L2_CID_KYN_VENC_TEMPORAL_LAYER ||
                              id == V4L2_CID_KYN_VENC_RESOLUTION_CHANGE;
        if (compound) {
            const uint32_t want = id == V4L2_CID_KYN_COLOR_DESC          ? KYN_COLOR_DESC_SIZE
                                  : id == V4L2_CID_KYN_VENC_TEMPORAL_LAYER ? KYN_TEMPORAL_LAYER_SIZE
                                                                           : KYN_RESOLUTION_CHANGE_SIZE;
            if (ctrl.size != want || !ctrl.ptr) {
                c->error_idx = i;
                return EINVAL;
            }
        }
        Control rec;
        rec.request = request;
        rec.id = id;
        if (request == VIDIOC_G_EXT_CTRLS) {
            if (id == V4L2_CID_KYN_VENC_RESOLUTION_CHANGE) {
                memcpy(ctrl.ptr, mState.resolutionChange, KYN_RESOLUTION_CHANGE_SIZE);
            } else if (!compound) {
                ctrl.value = control(id, 0);
            }
        } else if (!compound) {
            mControls[id] = ctrl.value;
            if (id == V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME && ctrl.value != 0) mForceKey = true;
        }
        if (compound) {
            auto* p = static_cast<uint8_t*>(ctrl.ptr);
            rec.payload.assign(p, p + ctrl.size);
        } else {
            rec.value = ctrl.value;
        }
        mState.controls.push_back(std::move(rec));
    }
    return 0;
}

int NodeContext::encoderCommand(v4l2_encoder_cmd* c) {
    if (c->cmd == V4L2_ENC_CMD_STOP) {
        mStopPending = true;
        run();
        return 0;
    }
    if (c->cmd == V4L2_ENC_CMD_START) {
        mStopPending = false;
        return 0;
    }
    return EINVAL;
}

int NodeContext::dqevent(v4l2_event* e) {
    if (mEvents.empty()) return ENOENT;
    *e = mEvents.front();
    mEvents.pop_front();
    e->pending = static_cast<uint32_t>(mEvents.size());
    return 0;
}

void NodeContext::startSession() {
    if (!mSession) mSession = makeEncodeSession(settings());
}

bool NodeContext::encodeOne(uint32_t inputIndex, std::vector<uint8_t>* bytes, bool* key) {
    startSession();
    if (!mSession) return false;
    const Buf& buf = mInput.bufs[inputIndex];
    const uint32_t planes = planesOf(mInput);
    Picture picture;
    picture.pixelformat = mInput.format.fmt.pix_mp.pixelformat;
    picture.width = mInput.format.fmt.pix_mp.width;
    picture.height = mInput.format.fmt.pix_mp.height;
    picture.planes = planes;
    std::vector<std::unique_ptr<Mapping>> maps;
    for (uint32_t i = 0; i < planes && i < 3; ++i) {
        const v4l2_plane& p = buf.planes[i];
        const size_t size = fileSize(p.m.fd);
        maps.push_back(std::make_unique<Mapping>(p.m.fd, size, PROT_READ));
        if (!maps.back()->data() || static_cast<size_t>(p.data_offset) + p.bytesused > size) return false;
        picture.plane[i] = maps.back()->data() + p.data_offset;
        picture.planeSize[i] = p.bytesused;
    }
    Packet packet;
    const bool force = mForceKey;
    mForceKey = false;
    const EncodeSettings s = settings();
    const int64_t ts = static_cast<int64_t>(buf.info.timestamp.tv_sec) * 1000000 + buf.info.timestamp.tv_usec;
    if (!mSession->encode(picture, ts, s, force, &packet)) return false;
    mState.encodedSettings.push_back(s);
    *bytes = std::move(packet.bytes);
    *key = packet.keyFrame;
    if (control(V4L2_CID_KYN_VENC_DUMMY_NAL, 0) != 0) {
        static const uint8_t kAvcFiller[6] = {0, 0, 0, 1, 0x0C, 0x80};
        static const uint8_t kHevcFiller[6] = {0, 0, 1, 0x4C, 0x01, 0x80};
        const uint8_t* tail = s.coded == V4L2_PIX_FMT_H265 ? kHevcFiller : kAvcFiller;
        bytes->insert(bytes->end(), tail, tail + 6);
    }
    return true;
}

void NodeContext::finishCapture(uint32_t index, const std::vector<uint8_t>& bytes, uint64_t ts, uint32_t flags) {
    Buf& buf = mOutput.bufs[index];
    v4l2_plane& plane = buf.planes[0];
    const uint32_t room = plane.length > plane.data_offset ? plane.length - plane.data_offset : 0;
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), room);
    if (n > 0) {
        Mapping map(plane.m.fd, static_cast<size_t>(plane.data_offset) + n, PROT_READ | PROT_WRITE);
        if (map.data()) memcpy(map.data() + plane.data_offset, bytes.data(), n);
    }
    plane.bytesused = n;
    buf.info.flags = (buf.info.flags & ~(V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_LAST | V4L2_BUF_FLAG_KEYFRAME |
                                          V4L2_BUF_FLAG_CODECCONFIG)) |
                     flags | V4L2_BUF_FLAG_DONE;
    buf.info.timestamp.tv_sec = static_cast<time_t>(ts / 1000000u);
    buf.info.timestamp.tv_usec = static_cast<suseconds_t>(ts % 1000000u);
    buf.info.sequence = mCaptureSequence++;
    buf.state = Buf::State::Done;
    mOutput.done.push_back(index);
    ProducedBuffer rec;
    rec.timestampUs = ts;
    rec.flags = buf.info.flags;
    rec.bytes.assign(bytes.begin(), bytes.begin() + n);
    mState.produced.push_back(std::move(rec));
    wake();
}

void NodeContext::finishInput(uint32_t index) {
    Buf& buf = mInput.bufs[index];
    buf.info.flags = (buf.info.flags & ~V4L2_BUF_FLAG_QUEUED) | V4L2_BUF_FLAG_DONE;
    buf.state = Buf::State::Done;
    mInput.done.push_back(index);
    wake();
}

void NodeContext::run() {
    if (!mInput.streaming || !mOutput.streaming || mState.holdOutput) return;
    while (!mOutput.pending.empty()) {
        const uint32_t cap = mOutput.pending.front();
        const bool prepend = settings().prependHeader;
        if (!mHeaderSent) {
            if (prepend) {
                mHeaderSent = true;
            } else if (!mInput.pending.empty()) {
                startSession();
                if (!mSession) break;
                const Buf& first = mInput.bufs[mInput.pending.front()];
                const uint64_t ts = static_cast<uint64_t>(first.info.timestamp.tv_sec) * 1000000u +
                                    static_cast<uint64_t>(first.info.timestamp.tv_usec);
                mHeaderSent = true;
                const std::vector<uint8_t> header = mSession->header();
                if (header.empty()) continue;  // a codec without stream headers
                mOutput.pending.pop_front();
                finishCapture(cap, header, ts, V4L2_BUF_FLAG_CODECCONFIG);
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
            const bool last = buf.info.flags & V4L2_BUF_FLAG_LAST;
            const uint64_t ts = static_cast<uint64_t>(buf.info.timestamp.tv_sec) * 1000000u +
                                static_cast<uint64_t>(buf.info.timestamp.tv_usec);
            bool hasData = false;
            for (uint32_t i = 0; i < planesOf(mInput); ++i) hasData = hasData || buf.planes[i].bytesused > 0;
            mInput.pending.pop_front();
            if (hasData) {
                std::vector<uint8_t> bytes;
                bool key = false;
                if (!encodeOne(in, &bytes, &key)) {
                    finishInput(in);
                    raiseEvent(V4L2_EVENT_KYN_VENC_ERROR);
                    continue;
                }
                mOutput.pending.pop_front();
                finishCapture(cap, bytes, ts,
                              (key ? V4L2_BUF_FLAG_KEYFRAME : 0) | (last ? V4L2_BUF_FLAG_LAST : 0));
            } else {
                mOutput.pending.pop_front();
                finishCapture(cap, {}, ts, last ? V4L2_BUF_FLAG_LAST : V4L2_BUF_FLAG_NO_OUTPUT);
            }
            finishInput(in);
            if (last) mStopPending = false;
            continue;
        }
        if (mStopPending) {
            mOutput.pending.pop_front();
            finishCapture(cap, {}, 0, V4L2_BUF_FLAG_LAST);
            mStopPending = false;
            continue;
        }
        break;
    }
}

}  // namespace kyn::vcodec_driver
