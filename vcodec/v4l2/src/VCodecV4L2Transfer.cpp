// Where a vcodec::Buffer and a V4L2 buffer meet, the queue flushes, and the error reports.
#include <algorithm>

#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/VCodecV4L2.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {

// The cast turns each unsigned literal into a negative int, 0x80000001 becoming -2147483647, so a
// failure code can never be taken for a buffer count, which is zero or more.
constexpr int kPushFailure = static_cast<int>(0x80000001);
constexpr int kPullFailure = static_cast<int>(0x80000002);
constexpr uint64_t kMicrosPerSecond = 1000000;

}  // namespace

// Fills dbuf in place before it is queued. On entry dbuf->length is the number of planes offered
// and dbuf->m.planes must point to at least that many entries. transferBufferV4L2Rev is the way
// back.
void VCodecV4L2::transferBufferV4L2(std::shared_ptr<vcodec::Buffer> buffer,
                                    std::shared_ptr<v4l2_buffer> dbuf) {
    VLOG_SCOPE();
    // The smallest of the three counts bounds both arrays read in the loop. With three entries
    // offered and a buffer of one plane, length becomes 1; an end-of-stream buffer without planes
    // gives 0 and the loop is skipped.
    dbuf->length = std::min<uint32_t>(
            {dbuf->length, static_cast<uint32_t>(buffer->planes.size()), kPlaneArraySize});
    for (uint32_t i = 0; i < dbuf->length; ++i) {
        auto& plane = buffer->planes[i];
        v4l2_plane& p = dbuf->m.planes[i];
        // The kind is checked before the static_cast below, which would be invalid for other
        // memory. A plane with no memory or another kind leaves the memory type, length and
        // descriptor as the caller set them.
        if (plane.memory && plane.memory->mtype() == vcodec::MEMORY_KIND_DMA) {
            dbuf->memory = V4L2_MEMORY_DMABUF;
            p.length = static_cast<uint32_t>(plane.memory->length(-1));
            p.m.fd = static_cast<vcodec::Dma*>(plane.memory.get())->fd;
        }
        p.bytesused = plane.length;
        p.data_offset = plane.offset;
        if (p.length < p.bytesused) {
            VLOGW << "bytesused > length: "
                  << "dbuf->m.planes[i].bytesused: " << p.bytesused << ", "
                  << "dbuf->m.planes[i].length: " << p.length << ", " << std::endl;
        }
    }
    // 64-bit arithmetic: microsecond timestamps pass 2^32 after 71 minutes.
    dbuf->timestamp.tv_sec = static_cast<time_t>(buffer->timestamp / kMicrosPerSecond);
    // Seconds and the remainder together keep the full value: 5000033333 is split into tv_sec 5000
    // and tv_usec 33333.
    dbuf->timestamp.tv_usec = static_cast<suseconds_t>(buffer->timestamp % kMicrosPerSecond);
    dbuf->sequence = static_cast<uint32_t>(buffer->sequence);
    // Both flags are cleared first because the lines below can only set them; a reused dbuf would
    // otherwise carry the end of stream of an earlier buffer.
    dbuf->flags &= ~(V4L2_BUF_FLAG_LAST | V4L2_BUF_FLAG_CODECCONFIG);
    setCacheFlag(buffer, dbuf);
    if (buffer->flags & vcodec::BUFFER_STATE_EOS) dbuf->flags |= V4L2_BUF_FLAG_LAST;
    if (buffer->flags & vcodec::BUFFER_STATE_CODEC_CONFIG) dbuf->flags |= V4L2_BUF_FLAG_CODECCONFIG;
    // Reset on each call, so that a metadata descriptor from an earlier use of dbuf does not stay
    // behind when this buffer has none.
    dbuf->request_fd = -1;
    if (buffer->metadata && buffer->metadata->getMemoryFd() >= 1) {
        const int fd = buffer->metadata->getMemoryFd();
        // Metadata travels with the raw picture, which is the input of an encoder and the output
        // of a decoder. On the coded side request_fd stays -1.
        if (isEncoder && dbuf->type == device->inputBufferType) {
            dbuf->flags |= V4L2_BUF_FLAG_EXTRA_META;
            dbuf->request_fd = fd;
        } else if (!isEncoder && dbuf->type == device->outputBufferType) {
            dbuf->request_fd = fd;
        }
    }
    // Keeps the log below from reading entries past length; a missing plane is printed as zeros.
    auto plane = [&](uint32_t i) -> const v4l2_plane* {
        return i < dbuf->length ? &dbuf->m.planes[i] : nullptr;
    };
    VLOGD << "Buffer -> v4l2_buffer: "
          << "dbuf->sequence: " << dbuf->sequence << ", "
          << "dbuf->timestamp.tv_sec: " << dbuf->timestamp.tv_sec << ", "
          << "dbuf->timestamp.tv_usec: " << dbuf->timestamp.tv_usec << ", " << std::hex
          << "dbuf->flags: " << dbuf->flags << ", " << std::dec << "dbuf->length: " << dbuf->length
          << ", "
          << "fd:" << (plane(0) ? plane(0)->m.fd : 0) << ", " << (plane(1) ? plane(1)->m.fd : 0)
          << ", " << (plane(2) ? plane(2)->m.fd : 0) << ", "
          << "length:" << (plane(0) ? plane(0)->length : 0) << ", "
          << (plane(1) ? plane(1)->length : 0) << ", " << (plane(2) ? plane(2)->length : 0) << ", "
          << "offset:" << (plane(0) ? plane(0)->data_offset : 0) << ", "
          << (plane(1) ? plane(1)->data_offset : 0) << ", "
          << (plane(2) ? plane(2)->data_offset : 0) << ", "
          << "bytesused:" << (plane(0) ? plane(0)->bytesused : 0) << ", "
          << (plane(1) ? plane(1)->bytesused : 0) << ", " << (plane(2) ? plane(2)->bytesused : 0)
          << ", "
          << "reserved*:" << dbuf->request_fd << ", " << std::endl;
}

// Overwrites the buffer's plane ranges, timestamp, sequence and flags with what the driver
// reported. Planes beyond the common count keep their old values.
void VCodecV4L2::transferBufferV4L2Rev(std::shared_ptr<v4l2_buffer> dbuf,
                                       std::shared_ptr<vcodec::Buffer> buffer) {
    VLOG_SCOPE();
    const uint32_t n = std::min<uint32_t>(
            {dbuf->length, static_cast<uint32_t>(buffer->planes.size()), kPlaneArraySize});
    for (uint32_t i = 0; i < n; ++i) {
        auto& plane = buffer->planes[i];
        const v4l2_plane& p = dbuf->m.planes[i];
        // The memory stays the component's own: a driver answer never redirects the
        // descriptor nor enlarges the length, and the data it reports lies inside it.
        const int64_t length = plane.memory ? plane.memory->length(-1) : 0;
        // A negative length is raised to 0 before the unsigned cast, which would otherwise make it
        // a huge capacity. A plane without memory also gets 0, so its length and offset both end
        // at 0.
        const uint64_t capacity = static_cast<uint64_t>(std::max<int64_t>(length, 0));
        // The offset is limited first, so that capacity - offset cannot wrap below zero. With
        // capacity 6144, data_offset 1000 and bytesused 6000, the offset stays 1000 and used
        // becomes 5144.
        const uint64_t offset = std::min<uint64_t>(p.data_offset, capacity);
        const uint64_t used = std::min<uint64_t>(p.bytesused, capacity - offset);
        if (offset != p.data_offset || used != p.bytesused) {
            VLOGW << "plane " << i << " past its memory: "
                  << "bytesused: " << p.bytesused << ", "
                  << "data_offset: " << p.data_offset << ", "
                  << "capacity: " << capacity << ", " << std::endl;
        }
        plane.length = static_cast<uint32_t>(used);
        plane.offset = static_cast<uint32_t>(offset);
    }
    // The seconds are widened to 64 bits before the multiplication, so the product cannot
    // overflow. This undoes the split made on the way in: 5000 and 33333 give 5000033333.
    buffer->timestamp = static_cast<uint64_t>(static_cast<uint32_t>(dbuf->timestamp.tv_sec)) *
                                kMicrosPerSecond +
                        static_cast<uint32_t>(dbuf->timestamp.tv_usec);
    buffer->sequence = dbuf->sequence;
    // The flags are built afresh and replace the old ones. FILLED is set whatever bytesused says,
    // so an empty last buffer still arrives as FILLED with EOS.
    uint32_t flags = vcodec::BUFFER_STATE_FILLED;
    if (dbuf->flags & V4L2_BUF_FLAG_KEYFRAME) flags |= vcodec::BUFFER_STATE_KEY_FRAME;
    if (dbuf->flags & V4L2_BUF_FLAG_LAST) flags |= vcodec::BUFFER_STATE_EOS;
    if (dbuf->flags & V4L2_BUF_FLAG_CODECCONFIG) flags |= vcodec::BUFFER_STATE_CODEC_CONFIG;
    if (dbuf->flags & V4L2_BUF_FLAG_NO_OUTPUT) flags |= vcodec::BUFFER_STATE_NO_OUTPUT;
    buffer->flags = flags;
    if (dbuf->flags & V4L2_BUF_FLAG_FRAME_INFO) v4l2Config->getFromDriver(PHASE_FRAME_INFO);
    VLOGD << "v4l2_buffer -> Buffer: "
          << "dbuf->sequence: " << buffer->sequence << ", "
          << "dbuf->timestamp: " << buffer->timestamp << ", "
          << "dbuf->state: " << buffer->flags << ", "
          << "plane_size: " << n << ", "
          << (n ? static_cast<int64_t>(buffer->planes[0].length) : -1) << ", " << std::endl;
}

// Moves the buffers held by the driver and those still waiting to emptyBufferDone, and returns how
// many were moved. Handing them to the client is left to whoever empties that list.
int VCodecV4L2::flushInputBuffer() {
    VLOG_SCOPE();
    // The input side is stopped before a buffer is moved, so that the driver is no longer using
    // memory the client is about to get back.
    device->DeviceStreamOff(true, false);
    int count = 0;
    while (!inputBufferMap.empty()) {
        emptyBufferDone.push_back(inputBufferMap.begin()->second);
        inputBufferMap.erase(inputBufferMap.begin());
        ++count;
    }
    for (auto& buffer : emptyThisBuffer) {
        emptyBufferDone.push_back(buffer);
        ++count;
    }
    emptyThisBuffer.clear();
    // With the map empty no slot is in use any more, so the slot bookkeeping has to start again
    // from nothing.
    device->resetInputSlotCount();
    inputSlots.clear();
    return count;
}

// The output counterpart of flushInputBuffer. It collects only the buffers in outputBufferMap, and
// returns their number.
int VCodecV4L2::flushOutputBuffer() {
    VLOG_SCOPE();
    device->DeviceStreamOff(false, true);
    int count = 0;
    while (!outputBufferMap.empty()) {
        auto buffer = outputBufferMap.begin()->second;
        outputBufferMap.erase(outputBufferMap.begin());
        // Once the last buffer has been received, the leftovers are marked EOS as well. FILLED is
        // not added here, which lets a client tell them from buffers with a picture.
        if (last_buffer_received) buffer->flags |= vcodec::BUFFER_STATE_EOS;
        fillBufferDone.push_back(buffer);
        ++count;
    }
    device->resetOutputSlotCount();
    return count;
}

namespace {
void reportCounts(vcodec::Logger& logger, const char* what, int ierr, int oerr) {
    logger.at(vcodec::DEBUG_LEVEL_DEBUG) << what << "ierr: " << ierr << ", "
                                         << "oerr: " << oerr << ", " << std::endl;
}
}  // namespace

// Values of zero or more are counts, negative ones failures. With ierr 3 and oerr kPushFailure no
// count is logged and one event is raised, for the output; if both sides fail, two events go out.
void VCodecV4L2::handlePushError(int ierr, int oerr) {
    if (ierr >= 0 && oerr >= 0) return reportCounts(mLogger, "Push count: ", ierr, oerr);
    if (ierr == kPushFailure)
        notifyEvent(std::make_shared<vcodec::EventInfo>("Enque Input Bufer Error",
                                                        vcodec::EVENT_TYPE_FATAL_ERROR));
    if (oerr == kPushFailure)
        notifyEvent(std::make_shared<vcodec::EventInfo>("Enque Output Bufer Error",
                                                        vcodec::EVENT_TYPE_FATAL_ERROR));
}

// Works like handlePushError but compares with kPullFailure, so the two codes must not be mixed: a
// push code passed here raises no event.
void VCodecV4L2::handlePullError(int ierr, int oerr) {
    if (ierr >= 0 && oerr >= 0) return reportCounts(mLogger, "Pull count: ", ierr, oerr);
    if (ierr == kPullFailure)
        notifyEvent(std::make_shared<vcodec::EventInfo>("Deque Input Bufer Error",
                                                        vcodec::EVENT_TYPE_FATAL_ERROR));
    if (oerr == kPullFailure)
        notifyEvent(std::make_shared<vcodec::EventInfo>("Deque Output Bufer Error",
                                                        vcodec::EVENT_TYPE_FATAL_ERROR));
}

// Zero clears the poll interrupt, a negative value fails the stream, and a positive one is only
// logged.
void VCodecV4L2::handlePollError(int errno_user) {
    VLOGD << "(errno_user < 0 means error), "
          << "errno_user: " << errno_user << ", "
          << "have_do_deque: " << have_do_deque.load() << ", " << std::endl;
    if (errno_user == 0) {
        device->PollClearInterrupt();
    } else if (errno_user < 0) {
        reportStreamFailure("Fatal error");
    }
}

void VCodecV4L2::reportStreamFailure(const char* what) {
    // The works in flight can no longer be answered: a fatal event the component acts on,
    // once per stream (the component answers it by resetting the engine).
    VLOGE << "stream failure: " << what << std::endl;
    // exchange sets the flag and returns its old value in one atomic step, so when two threads
    // fail together only one of them sends the event. The log line above is still written each
    // time.
    if (stream_failed.exchange(true)) return;
    notifyEvent(vcodec::EventInfo::createFatalErrorInfo(
            isEncoder ? "EncodeError" : "DecodeError",
            isEncoder ? vcodec::FATAL_ERROR_ENCODE : vcodec::FATAL_ERROR_DECODE));
}

}  // namespace vcodec::v4l2
