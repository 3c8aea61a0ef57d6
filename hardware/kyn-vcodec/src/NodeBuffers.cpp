// The buffer side of a node: allocation (MMAP and DMABUF), queueing, dequeueing, export
// and streaming, with the checks the kernel's buffer framework makes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <vcodec/v4l2/KynVideoDev.h>

#include "DecoderSide.h"
#include "DriverState.h"
#include "NodeContext.h"
#include "NodeMemory.h"

namespace kyn::vcodec_driver {
namespace {

constexpr uint32_t kInputType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOutputType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kMaxFrames = 32;
// MMAP offsets: the bitstream queue's lie above this, as the kernel's m2m helpers place them.
constexpr uint64_t kCaptureOffsetBase = 1ull << 30;
constexpr unsigned kPlaneOffsetShift = 20;
constexpr uint32_t kBufferCaps = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_DMABUF;

// An input queued without a size is its whole plane, as the kernel takes it; an empty one
// flagged last ends the stream and stays empty.
bool wholePlane(const v4l2_buffer& b, const v4l2_plane& p) {
    return b.type == kInputType && p.bytesused == 0 && !(b.flags & V4L2_BUF_FLAG_LAST);
}

bool knownMemory(uint32_t memory) {
    return memory == V4L2_MEMORY_MMAP || memory == V4L2_MEMORY_DMABUF;
}

}  // namespace

uint64_t NodeContext::planeOffset(const Queue& q, uint32_t index, uint32_t plane) const {
    const uint64_t base = q.type == kOutputType ? kCaptureOffsetBase : 0;
    return base + (static_cast<uint64_t>(index * VIDEO_MAX_PLANES + plane) << kPlaneOffsetShift);
}

int NodeContext::mappable(uint64_t offset, size_t length, int* err) const {
    const Queue& q = offset >= kCaptureOffsetBase ? mOutput : mInput;
    const uint64_t slot =
            (offset - (offset >= kCaptureOffsetBase ? kCaptureOffsetBase : 0)) >> kPlaneOffsetShift;
    const uint32_t index = static_cast<uint32_t>(slot / VIDEO_MAX_PLANES),
                   plane = static_cast<uint32_t>(slot % VIDEO_MAX_PLANES);
    *err = EINVAL;
    if (q.memory != V4L2_MEMORY_MMAP || index >= q.bufs.size() || plane >= planesOf(q) ||
        planeOffset(q, index, plane) != offset)
        return -1;
    const Buf& buf = q.bufs[index];
    if (buf.memory[plane] < 0 || length == 0 || length > buf.planes[plane].length) return -1;
    return buf.memory[plane];
}

void NodeContext::release(Queue& q) {
    for (auto& buf : q.bufs)
        for (int& fd : buf.memory)
            if (fd >= 0) {
                ::close(fd);  // mappings a client still holds keep the memory
                fd = -1;
            }
    q.bufs.clear();
    q.pending.clear();
    q.done.clear();
}

int NodeContext::allocate(Queue& q, uint32_t first, uint32_t count, uint32_t memory,
                          const v4l2_pix_format_mplane& format) {
    const uint32_t planes = planesOf(q);
    q.memory = memory;
    q.bufs.resize(first + count);
    for (uint32_t i = first; i < first + count; ++i) {
        Buf& buf = q.bufs[i];
        for (uint32_t p = 0; p < planes; ++p) {
            const uint32_t size = format.plane_fmt[p].sizeimage;
            buf.planes[p].length = size;
            if (memory != V4L2_MEMORY_MMAP) continue;
            const std::string name =
                    "kyn-vcodec-" + std::to_string(q.type) + "-" + std::to_string(i);
            const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
            if (fd < 0 || ftruncate(fd, size) != 0) {
                const int err = errno ? errno : ENOMEM;
                if (fd >= 0) ::close(fd);
                q.bufs.resize(i);
                return err;
            }
            buf.memory[p] = fd;
            buf.planes[p].m.mem_offset = static_cast<uint32_t>(planeOffset(q, i, p));
        }
    }
    return 0;
}

int NodeContext::reqbufs(v4l2_requestbuffers* r) {
    Queue* q = queueFor(r->type);
    if (!q || !knownMemory(r->memory)) return EINVAL;
    if (q->streaming) return EBUSY;
    release(*q);
    r->capabilities = kBufferCaps;
    r->flags = 0;
    std::fill(std::begin(r->reserved), std::end(r->reserved), 0);
    const uint32_t count = std::min({r->count, mState.maxBuffers, kMaxFrames});
    r->count = 0;
    q->memory = r->memory;
    if (count == 0) return 0;
    const int err = allocate(*q, 0, count, r->memory, q->format.fmt.pix_mp);
    r->count = static_cast<uint32_t>(q->bufs.size());
    return err;
}

int NodeContext::createBufs(v4l2_create_buffers* c) {
    Queue* q = queueFor(c->format.type);
    if (!q || !knownMemory(c->memory)) return EINVAL;
    if (!q->bufs.empty() && c->memory != q->memory) return EINVAL;
    c->capabilities = kBufferCaps;
    c->flags = 0;
    std::fill(std::begin(c->reserved), std::end(c->reserved), 0);
    c->index = static_cast<uint32_t>(q->bufs.size());
    if (c->count == 0) return 0;
    // Buffers of another format are allowed when they can hold the current one's pictures.
    const auto& want = c->format.fmt.pix_mp;
    const auto& have = q->format.fmt.pix_mp;
    if (want.num_planes != have.num_planes) return EINVAL;
    for (uint32_t p = 0; p < have.num_planes; ++p)
        if (want.plane_fmt[p].sizeimage < have.plane_fmt[p].sizeimage) return EINVAL;
    const uint32_t room = std::min(mState.maxBuffers, kMaxFrames);
    const uint32_t first = c->index;
    const uint32_t count = std::min(c->count, room > first ? room - first : 0);
    c->count = 0;
    if (count == 0) return ENOBUFS;
    const int err = allocate(*q, first, count, c->memory, want);
    c->count = static_cast<uint32_t>(q->bufs.size()) - first;
    return err;
}

int NodeContext::querybuf(v4l2_buffer* b) {
    Queue* q = queueFor(b->type);
    if (!q || b->index >= q->bufs.size() || !b->m.planes) return EINVAL;
    const uint32_t planes = planesOf(*q);
    if (b->length < planes) return EINVAL;
    const Buf& buf = q->bufs[b->index];
    b->request_fd = 0;
    fillBuffer(*q, b->index, b);
    if (buf.state == Buf::State::Queued) b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (buf.state != Buf::State::Done) b->flags &= ~V4L2_BUF_FLAG_DONE;
    return 0;
}

int NodeContext::qbuf(v4l2_buffer* b) {
    Queue* q = queueFor(b->type);
    if (!q || q->bufs.empty() || b->memory != q->memory || b->index >= q->bufs.size() ||
        !b->m.planes)
        return EINVAL;
    Buf& buf = q->bufs[b->index];
    if (buf.state != Buf::State::User) return EINVAL;
    const uint32_t planes = planesOf(*q);
    if (b->length < planes || b->length > VIDEO_MAX_PLANES) return EINVAL;
    v4l2_plane accepted[VIDEO_MAX_PLANES]{};
    for (uint32_t i = 0; i < planes; ++i) {
        v4l2_plane p = b->m.planes[i];
        const uint32_t minimum = q->format.fmt.pix_mp.plane_fmt[i].sizeimage;
        if (q->memory == V4L2_MEMORY_MMAP) {
            p.length = buf.planes[i].length;
            p.m.mem_offset = buf.planes[i].m.mem_offset;
            if (b->type == kInputType) {
                if (wholePlane(*b, p)) p.bytesused = p.length;
                if (p.bytesused > p.length || (p.data_offset && p.data_offset >= p.bytesused))
                    return EINVAL;
            } else {
                p.bytesused = 0;
                p.data_offset = 0;
            }
        } else {
            if (!validFd(p.m.fd)) return EINVAL;
            const size_t size = fileSize(p.m.fd);
            if (p.length == 0) p.length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
            if (wholePlane(*b, p)) p.bytesused = p.length;
            // A bitstream buffer must hold what the format says a coded picture may take.
            if (b->type == kOutputType && p.length < minimum) return EINVAL;
            // The driver reads a picture's bytes and writes a bitstream plane up to its length;
            // either must lie inside the dma-buf, or mapping it would fault.
            // As the kernel takes them, a picture's bytes run from data_offset up to bytesused.
            if (b->type == kInputType && p.data_offset && p.data_offset >= p.bytesused)
                return EINVAL;
            const uint64_t end = b->type == kInputType ? uint64_t{p.bytesused} : uint64_t{p.length};
            if (end > size) return EINVAL;
        }
        accepted[i] = p;
    }
    QueuedBuffer rec;
    rec.type = b->type;
    rec.index = b->index;
    rec.flags = b->flags;
    rec.sequence = b->sequence;
    rec.timestampUs = static_cast<uint64_t>(b->timestamp.tv_sec) * 1000000u +
                      static_cast<uint64_t>(b->timestamp.tv_usec);
    rec.planes = b->length;
    for (uint32_t i = 0; i < std::min<uint32_t>(b->length, 3); ++i) {
        rec.fd[i] = q->memory == V4L2_MEMORY_MMAP ? buf.memory[i] : b->m.planes[i].m.fd;
        rec.bytesused[i] = b->m.planes[i].bytesused;
        rec.length[i] = b->m.planes[i].length;
        rec.dataOffset[i] = b->m.planes[i].data_offset;
    }
    rec.requestFd = b->request_fd;
    if (b->type == kInputType && (b->flags & V4L2_BUF_FLAG_EXTRA_META) && validFd(b->request_fd)) {
        // Only the descriptor's first bytes are kept, so a record costs little whatever it holds.
        const size_t size = std::min(fileSize(b->request_fd), QueuedBuffer::kKeptMetadata);
        Mapping meta(b->request_fd, size, PROT_READ);
        if (meta.data()) rec.metadata.assign(meta.data(), meta.data() + size);
    }
    mState.recordQueued(std::move(rec));

    buf.info = *b;
    // Cache hints are for drivers that offer them; this one does not, so they are dropped.
    buf.info.flags &= ~(V4L2_BUF_FLAG_NO_CACHE_INVALIDATE | V4L2_BUF_FLAG_NO_CACHE_CLEAN);
    // A picture keeps the timestamp source and timecode its client gave, for the bitstream
    // buffer that codes it; a bitstream buffer gets them from that picture.
    if (b->type == kOutputType) {
        buf.info.flags &= ~(V4L2_BUF_FLAG_TSTAMP_SRC_MASK | V4L2_BUF_FLAG_TIMECODE);
        buf.info.timecode = {};
    }
    buf.info.m.planes = nullptr;
    buf.info.length = planes;
    buf.info.field = V4L2_FIELD_NONE;
    std::copy(accepted, accepted + planes, buf.planes);
    // The answer shows the planes as taken (a whole-plane size, the dma-buf's length).
    std::copy(accepted, accepted + planes, b->m.planes);
    buf.state = Buf::State::Queued;
    q->pending.push_back(b->index);
    b->flags = (buf.info.flags & ~(V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MASK)) |
               V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_TIMESTAMP_COPY;
    b->field = V4L2_FIELD_NONE;
    schedule();
    return 0;
}

void NodeContext::fillBuffer(const Queue& q, uint32_t index, v4l2_buffer* b) const {
    const Buf& buf = q.bufs[index];
    v4l2_plane* planes = b->m.planes;
    const uint32_t count = planesOf(q);
    const int32_t requestFd = b->request_fd;
    *b = {};
    b->index = index;
    b->type = q.type;
    b->memory = q.memory;
    b->m.planes = planes;
    // The private frame-information flag shares the timestamp-type bits; it is not set here.
    b->flags = (buf.info.flags & ~(V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_TIMESTAMP_MASK)) |
               V4L2_BUF_FLAG_TIMESTAMP_COPY;
    b->field = V4L2_FIELD_NONE;
    b->timestamp = buf.info.timestamp;
    b->timecode = buf.info.timecode;
    b->sequence = buf.info.sequence;
    b->length = count;
    b->request_fd = requestFd;
    for (uint32_t i = 0; i < count; ++i) planes[i] = buf.planes[i];
}

int NodeContext::dqbuf(v4l2_buffer* b) {
    Queue* q = queueFor(b->type);
    if (!q || b->memory != q->memory || !b->m.planes) return EINVAL;
    if (b->length < planesOf(*q)) return EINVAL;
    if (!q->streaming) return EINVAL;
    // A blocking node waits (with the driver's lock released) until a buffer is done or the
    // queue stops; the ioctl holds the lock exactly once, so the wait releases it.
    while (mBlocking && q->streaming && q->done.empty() && !(q == &mOutput && q->lastDequeued)) {
        mState.pendingWakes.deliver(mState);  // nobody else would deliver them meanwhile
        mState.changed.wait(mState.lock);
    }
    if (!q->streaming) return EINVAL;
    if (q->done.empty()) return q == &mOutput && q->lastDequeued ? EPIPE : EAGAIN;
    const uint32_t index = q->done.front();
    q->done.pop_front();
    q->bufs[index].state = Buf::State::User;
    fillBuffer(*q, index, b);
    b->flags &= ~V4L2_BUF_FLAG_DONE;  // back in the client's hands
    if (q == &mOutput && (b->flags & V4L2_BUF_FLAG_LAST)) q->lastDequeued = true;
    return 0;
}

int NodeContext::expbuf(v4l2_exportbuffer* e) {
    Queue* q = queueFor(e->type);
    if (!q || q->memory != V4L2_MEMORY_MMAP || e->index >= q->bufs.size() ||
        e->plane >= planesOf(*q))
        return EINVAL;
    if (e->flags & ~static_cast<uint32_t>(O_CLOEXEC | O_ACCMODE)) return EINVAL;
    const int fd = fcntl(q->bufs[e->index].memory[e->plane],
                         (e->flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0) return errno;
    e->fd = fd;
    std::fill(std::begin(e->reserved), std::end(e->reserved), 0);
    return 0;
}

int NodeContext::streamon(uint32_t type) {
    Queue* q = queueFor(type);
    if (!q || q->bufs.empty()) return EINVAL;
    if (q->streaming) return 0;
    q->streaming = true;
    // Each stream counts its buffers from 0.
    (type == kOutputType ? mCaptureSequence : mOutputSequence) = 0;
    if (type == kOutputType) {
        q->lastDequeued = false;
        mHeaderSent = false;
        mSession.reset();
    }
    if (mDecoder) mDecoder->streamChanged(type, true);
    schedule();
    wake();
    return 0;
}

int NodeContext::streamoff(uint32_t type) {
    Queue* q = queueFor(type);
    if (!q) return EINVAL;
    q->streaming = false;
    q->lastDequeued = false;
    for (auto& buf : q->bufs) buf.state = Buf::State::User;
    q->pending.clear();
    q->done.clear();
    if (type == kOutputType) {
        mHeaderSent = false;
        mSession.reset();
    }
    mStopPending = false;
    if (mDecoder) mDecoder->streamChanged(type, false);
    wake();
    return 0;
}

}  // namespace kyn::vcodec_driver
