/*
 * Finds the /dev/video node of a named driver and turns its ioctls into operations on two queues:
 * input, which the codec consumes, and output, which it produces. The working order is open, set
 * the formats (which records the plane counts), request slots (which fills the free lists), then
 * stream on. A slot leaves its free list when EnqueBuffer succeeds and comes back when a dequeue
 * returns it. Start and stop commands wait in a pending list until both queues stream. No lock
 * guards this state, so calls that change it must not overlap.
 */
#include <vcodec/v4l2/V4L2Device.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {

// Upper bound for one DevicePoll. When nothing happens for 5000 ms, poll() returns 0 and the
// caller gets (0, false).
constexpr int kPollTimeoutMs = 5000;
// Stands in when the driver names no minimum of its own, that is when its answer is below 1 or the
// control is refused.
constexpr int kDefaultSlotCount = 12;

// A buffer record and its plane array in one allocation: the array lives exactly as long
// as the record, whatever a driver writes into the record's type or plane pointer.
struct RecordStorage {
    v4l2_buffer buffer{};
    v4l2_plane planes[kPlaneArraySize]{};
};

// A buffer record that owns a plane array of |kPlaneArraySize| entries.
std::shared_ptr<v4l2_buffer> makeRecord(uint32_t type) {
    auto storage = std::make_shared<RecordStorage>();
    storage->buffer.type = type;
    storage->buffer.m.planes = storage->planes;
    // The returned pointer addresses the buffer member but shares ownership of the whole storage,
    // so the plane array cannot be freed while the record is still held.
    return std::shared_ptr<v4l2_buffer>(storage, &storage->buffer);
}

// The record's plane array, owned by the record.
std::shared_ptr<v4l2_plane> planesOf(const std::shared_ptr<v4l2_buffer>& b) {
    // Takes the address m.planes holds at the time of the call. dequeue therefore calls it right
    // after makeRecord and keeps the result for later rounds.
    return std::shared_ptr<v4l2_plane>(b, b->m.planes);
}

// Planes the records can carry: a driver answer above the array is clamped.
uint32_t clampPlanes(uint32_t planes) { return std::min<uint32_t>(planes, kPlaneArraySize); }

}  // namespace

// Stores the pointer to the driver name, not its text, so the string must still exist when
// DeviceOpen compares against it. No device is touched until then.
V4L2Device::V4L2Device(const char* driverName, bool encoder, std::string codecName)
    : isEncoder(encoder), name(std::move(codecName)), driver_name(driverName) {
    mLogger.setTag("V4L2Device");
}

V4L2Device::~V4L2Device() = default;

bool V4L2Device::DeviceOpen() {
    VLOG_SCOPE();
    std::string mismatches;
    bool found = false;
    // A null driver name gets length 0. The length test below then fails for any reported name, so
    // strncmp is not reached with a null pointer.
    const size_t wantedLength = driver_name ? strlen(driver_name) : 0;
    for (int i = 0; i < 256 && !found; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        // The descriptor goes into dev_fd before the driver is known because the capability query
        // below works on that member. O_NONBLOCK makes a dequeue with nothing ready fail with
        // EAGAIN instead of waiting, which dequeue relies on.
        dev_fd = std::make_shared<Fd>(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (dev_fd->get() < 0) {
            // Copied at once, since the log calls that follow may change errno.
            const int err = errno;
            VLOGE << path << " open failed."
                  << "errno: " << err << ", "
                  << "strerror(errno): " << strerror(err) << ", " << std::endl;
            continue;
        }
        auto cap = Ioctl<VIDIOC_QUERYCAP, v4l2_capability>();
        if (!cap) {
            VLOGE << path << " VIDIOC_QUERYCAP failed." << std::endl;
            continue;
        }
        const char* driver = reinterpret_cast<const char*>(cap->driver);
        // The driver name is a fixed-size array that may be filled to its last byte without a
        // terminator, so the length search is bounded by the field size.
        const size_t length = strnlen(driver, sizeof(cap->driver));
        // The reported name may be cut short by its field, so a prefix of the wanted
        // name matches; an empty name never does.
        const bool match =
                length > 0 && length <= wantedLength && strncmp(driver, driver_name, length) == 0;
        const std::string reported(driver, length);
        if (match) {
            VLOGI << "Driver name match success "
                  << "target_name: " << reported << ", "
                  << "driver_name: " << driver_name << ", " << std::endl;
            found = true;
        } else {
            mismatches += std::to_string(i) + ":" + reported + " ";
            VLOGI << "Driver name match fail "
                  << "target_name: " << reported << ", "
                  << "driver_name: " << (driver_name ? driver_name : "") << ", " << std::endl;
        }
    }
    if (!found) {
        VLOGE << "Not find "
              << "driver_name: " << (driver_name ? driver_name : "") << ", "
              << "all mismatch driver:(" << mismatches << ")" << std::endl;
        dev_fd.reset();  // never keep another driver's node open
        return false;
    }
    // The counter that wakes a running poll. It is non-blocking so that clearing an interrupt
    // nobody set returns EAGAIN instead of hanging.
    interrupt_poll_fd = std::make_shared<Fd>(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (interrupt_poll_fd->get() < 0) return false;
    VLOGD << "dev_fd: " << dev_fd->get() << ", "
          << "interrupt_poll_fd: " << interrupt_poll_fd->get() << ", " << std::endl;
    return true;
}

bool V4L2Device::DeviceClose() {
    VLOG_SCOPE();
    dev_fd.reset();
    interrupt_poll_fd.reset();
    return true;
}

// Waits for the device or an interrupt and folds the outcome into a pair. The first value is the
// POLLIN/POLLOUT bits that are ready, 0 for a timeout or an interrupt, -1 when poll() itself
// failed, or -EPIPE for an error condition. The second tells whether a driver event is waiting for
// DequeEvent.
PollResult V4L2Device::DevicePoll() {
    VLOG_SCOPE();
    auto ret = std::make_shared<std::pair<int, bool>>(0, false);
    struct pollfd fds[2] = {};
    // poll() ignores an entry with a negative descriptor, so without the eventfd the call still
    // works but cannot be interrupted.
    fds[0].fd = interrupt_poll_fd ? interrupt_poll_fd->get() : -1;
    fds[0].events = POLLIN | POLLERR;
    fds[1].fd = devFd();
    fds[1].events = POLLIN | POLLPRI | POLLOUT | POLLERR;
    const int r = ::poll(fds, 2, kPollTimeoutMs);
    if (r < 0) {
        ret->first = -1;
    } else if (r > 0) {
        // Tested before readiness: if POLLERR and POLLIN arrive together, the caller sees -EPIPE
        // and not a ready buffer.
        if ((fds[0].revents | fds[1].revents) & POLLERR) {
            // poll() reports the error in revents and leaves errno alone: the driver's own
            // error state, told apart from a failed poll().
            ret->first = -EPIPE;
        } else if (fds[1].revents & (POLLIN | POLLOUT)) {
            ret->first = fds[1].revents & (POLLIN | POLLOUT);
        }
        // An interrupt overrides what was stored above. With POLLIN set on both descriptors the
        // first value is 0, so the caller leaves the buffers alone. The event flag is set
        // independently and survives an interrupt.
        if (fds[0].revents & POLLIN) ret->first = 0;
        ret->second = (fds[1].revents & POLLPRI) != 0;
    }
    VLOGD << "ret->first: " << ret->first << ", "
          << "ret->second: " << ret->second << ", "
          << "poll_ret: " << r << ", " << std::hex << "poll_fd_ptr[0].revents: " << fds[0].revents
          << ", "
          << "poll_fd_ptr[1].revents: " << fds[1].revents << ", " << std::endl;
    return ret;
}

// Adds 1 to the eventfd counter, which stays readable until PollClearInterrupt. An interrupt set
// shortly before a poll starts is therefore not lost; that poll returns immediately.
void V4L2Device::PollSetInterrupt() {
    const uint64_t one = 1;
    if (!interrupt_poll_fd || ::write(interrupt_poll_fd->get(), &one, sizeof(one)) != sizeof(one))
        VLOGE << "Set Interrupt failed" << std::endl;
    VLOGD << "Poll Set Interrupt " << std::endl;
}

// One read returns the whole counter and sets it to zero, so three interrupts need a single clear.
// EAGAIN means none was pending and is not logged as an error. Without this call, later polls
// would keep returning at once.
void V4L2Device::PollClearInterrupt() {
    uint64_t count = 0;
    if (!interrupt_poll_fd || ::read(interrupt_poll_fd->get(), &count, sizeof(count)) < 0) {
        const int err = errno;
        if (err != EAGAIN)
            VLOGE << "Clear Interrupt failed, "
                  << "errno: " << err << ", " << std::endl;
    }
    VLOGD << "Poll Clear Interrupt" << std::endl;
}

std::pair<bool, bool> V4L2Device::getDeviceStreamStatus() const {
    return {streamon_status.first == 1, streamon_status.second == 1};
}

// Starts the requested queues that are not yet streaming. A refused queue keeps its flag at 0, so
// a later call tries it again, while a queue already on costs no ioctl. Once both queues stream,
// the deferred commands run in the order they were issued.
void V4L2Device::DeviceStreamOn(bool input, bool output) {
    VLOG_SCOPE();
    bool sent = false;
    if (input && !streamon_status.first) {
        sent = true;
        if (Ioctl<VIDIOC_STREAMON, uint32_t>(std::make_shared<uint32_t>(inputBufferType)))
            streamon_status.first = 1;
    }
    if (output && !streamon_status.second) {
        sent = true;
        if (Ioctl<VIDIOC_STREAMON, uint32_t>(std::make_shared<uint32_t>(outputBufferType)))
            streamon_status.second = 1;
    }
    if (!sent) return;
    VLOGD << "Current stream status after stream on: "
          << "in: " << input << ", "
          << "out: " << output << ", "
          << "streamon_status.first: " << streamon_status.first << ", "
          << "streamon_status.second: " << streamon_status.second << ", " << std::endl;
    if (streamon_status.first && streamon_status.second) {
        // The list is emptied before the calls run, because a command that had to be deferred
        // again would append to pendingCommands while it was being walked. A moved-from vector has
        // no guaranteed content, hence the explicit clear.
        auto commands = std::move(pendingCommands);
        pendingCommands.clear();
        for (auto& command : commands) command();
    }
}

// A flag drops to 0 only after the driver accepted the stop. Callers can therefore read
// getDeviceStreamStatus afterwards to learn whether a queue is still running.
void V4L2Device::DeviceStreamOff(bool input, bool output) {
    VLOG_SCOPE();
    if (input && streamon_status.first) {
        if (Ioctl<VIDIOC_STREAMOFF, uint32_t>(std::make_shared<uint32_t>(inputBufferType)))
            streamon_status.first = 0;
    }
    if (output && streamon_status.second) {
        if (Ioctl<VIDIOC_STREAMOFF, uint32_t>(std::make_shared<uint32_t>(outputBufferType)))
            streamon_status.second = 0;
    }
    // A command deferred for the stream that just stopped must not end the next one.
    if (input || output) pendingCommands.clear();
    VLOGD << "Current stream status after stream off: "
          << "in: " << input << ", "
          << "out: " << output << ", "
          << "streamon_status.first: " << streamon_status.first << ", "
          << "streamon_status.second: " << streamon_status.second << ", " << std::endl;
}

// Asks the driver for buffers and returns how many it granted, which may differ from the request.
// A count of 0 frees the queue's buffers, and a negative count is treated as 0. A refusal also
// returns 0, so the return value alone does not tell a release from a failure.
int V4L2Device::setSlotCount(int count, uint32_t type, uint32_t memory) {
    auto r = std::make_shared<v4l2_requestbuffers>();
    r->count = static_cast<uint32_t>(std::max(count, 0));
    r->type = type;
    r->memory = memory;
    auto answer = Ioctl<VIDIOC_REQBUFS, v4l2_requestbuffers>(r);
    // After a refusal the driver keeps what it held.
    if (answer)
        (type == inputBufferType ? inputBuffersHeld : outputBuffersHeld) = answer->count > 0;
    return answer ? static_cast<int>(answer->count) : 0;
}

// Gives back the buffers of queues that hold some. A streaming queue is skipped, so
// DeviceStreamOff has to come first for its buffers to be released here.
void V4L2Device::releaseHeldBuffers() {
    if (inputBuffersHeld && !streamon_status.first)
        setSlotCount(0, inputBufferType, inputMemoryType);
    if (outputBuffersHeld && !streamon_status.second)
        setSlotCount(0, outputBufferType, outputMemoryType);
}

// Returns 0 when the driver does not answer the control, which the two callers replace with the
// default count.
int V4L2Device::getSuggestedSlotCount(uint32_t id) {
    auto c = std::make_shared<v4l2_control>();
    c->id = id;
    auto answer = Ioctl<VIDIOC_G_CTRL, v4l2_control>(c);
    return answer ? answer->value : 0;
}

// Rebuilds a queue's buffers and its free list. Asking for 12 when the driver grants 16 leaves
// count at 16 and the list at 0 to 15; a refusal leaves count at 0 and the list empty. A streaming
// queue is left untouched, since its slots may be at the driver.
void V4L2Device::resetSlots(int& count, std::vector<int>& indices, uint32_t type, uint32_t memory,
                            bool streaming) {
    if (streaming) return;
    // The old buffers are released first, so the second request starts from an empty queue.
    setSlotCount(0, type, memory);
    count = setSlotCount(count, type, memory);
    indices.clear();
    for (int i = 0; i < count; ++i) indices.push_back(i);
}

// The stream test comes before the assignment: inputSlotCount is the bound dequeue checks returned
// indices against, so it must not change while buffers are in use.
void V4L2Device::setInputSlotCount(int count) {
    if (streamon_status.first) return;
    VLOGD << "setInputSlotCount: "
          << "count: " << count << ", " << std::endl;
    inputSlotCount = count;
    resetInputSlotCount();
}

void V4L2Device::setOutputSlotCount(int count) {
    if (streamon_status.second) return;
    VLOGD << "setOutputSlotCount: "
          << "count: " << count << ", " << std::endl;
    outputSlotCount = count;
    resetOutputSlotCount();
}

// Requests the stored count again. The count is passed by reference and takes the driver's answer,
// so a later reset starts from what was granted last.
void V4L2Device::resetInputSlotCount() {
    resetSlots(inputSlotCount, input_indices, inputBufferType, inputMemoryType,
               streamon_status.first);
}

void V4L2Device::resetOutputSlotCount() {
    resetSlots(outputSlotCount, output_indices, outputBufferType, outputMemoryType,
               streamon_status.second);
}

// V4L2 names queues from the application's side: its OUTPUT queue carries data to the driver and
// is the input here. The CAPTURE queue is likewise the output below.
int V4L2Device::getSuggestedInputSlotCount() {
    const int n = getSuggestedSlotCount(V4L2_CID_MIN_BUFFERS_FOR_OUTPUT);
    return n < 1 ? kDefaultSlotCount : n;
}

int V4L2Device::getSuggestedOutputSlotCount() {
    const int n = getSuggestedSlotCount(V4L2_CID_MIN_BUFFERS_FOR_CAPTURE);
    return n < 1 ? kDefaultSlotCount : n;
}

// Peeks at the slot that has been free longest, because dequeue appends returned slots at the
// back. The slot is not reserved: until EnqueBuffer succeeds, a second call gives the same index.
// An empty list gives kNoIndex.
int V4L2Device::getAvailableInputSlot() {
    return input_indices.empty() ? kNoIndex : input_indices.front();
}
int V4L2Device::getAvailableOutputSlot() {
    return output_indices.empty() ? kNoIndex : output_indices.front();
}
size_t V4L2Device::getAvailableInputSlotSize() { return input_indices.size(); }
size_t V4L2Device::getAvailableOutputSlotSize() { return output_indices.size(); }

bool V4L2Device::isInputSlotAvailable(int index) {
    return std::find(input_indices.begin(), input_indices.end(), index) != input_indices.end();
}

bool V4L2Device::isOutputSlotAvailable(int index) {
    return std::find(output_indices.begin(), output_indices.end(), index) != output_indices.end();
}

void V4L2Device::dumpFormat(const char* title, const std::shared_ptr<v4l2_format>& fmt) {
    if (!fmt) {
        VLOGW << title << " format is nullptr" << std::endl;
        return;
    }
    const auto& pix = fmt->fmt.pix_mp;
    VLOGI << title << " "
          << "fmt->type: " << fmt->type << ", "
          << "fmt->fmt.pix_mp.pixelformat: " << pix.pixelformat << ", "
          << "fmt->fmt.pix_mp.width: " << pix.width << ", "
          << "fmt->fmt.pix_mp.height: " << pix.height << ", "
          << "fmt->fmt.pix_mp.num_planes: " << static_cast<unsigned>(pix.num_planes) << ", ";
    // The plane count comes from the driver, so it is capped at the size of plane_fmt before it is
    // used as a loop bound.
    const unsigned planes = std::min<unsigned>(pix.num_planes, VIDEO_MAX_PLANES);
    for (unsigned i = 0; i < planes; ++i)
        VLOGI << "sizeimage" << i << ":" << pix.plane_fmt[i].sizeimage << ", ";
    for (unsigned i = 0; i < planes; ++i)
        VLOGI << "bytesperline" << i << ":" << pix.plane_fmt[i].bytesperline << ", ";
    VLOGI << std::endl;
}

// Overwrites the type in the caller's record and hands it to the driver, which may adjust the
// other fields. Callers should read the answer, not their request. Null comes back for a null
// format or a refusal, and then the plane count stays as it was.
std::shared_ptr<v4l2_format> V4L2Device::setInputFormat(std::shared_ptr<v4l2_format> format) {
    VLOG_SCOPE();
    if (!format) return nullptr;
    format->type = inputBufferType;
    // A decoder's input is compressed, so its buffer size does not follow from width and height. A
    // zero size is sent as 1, while a size the caller chose goes through unchanged.
    if (!isEncoder && format->fmt.pix_mp.plane_fmt[0].sizeimage == 0)
        format->fmt.pix_mp.plane_fmt[0].sizeimage = 1;
    auto answer = Ioctl<VIDIOC_S_FMT, v4l2_format>(format);
    dumpFormat("Set Format Input", answer);
    if (!answer) return nullptr;
    // Queries and dequeues of this queue pass this count as the record's length, so the format has
    // to be known before they are used.
    inputPlaneCount = clampPlanes(answer->fmt.pix_mp.num_planes);
    return answer;
}

std::shared_ptr<v4l2_format> V4L2Device::setOutputFormat(std::shared_ptr<v4l2_format> format) {
    VLOG_SCOPE();
    if (!format) return nullptr;
    format->type = outputBufferType;
    // On the caller's record, as for the input: the buffer size the driver requires is what
    // bitstream buffers must be sized from.
    auto answer = Ioctl<VIDIOC_S_FMT, v4l2_format>(format);
    dumpFormat("Set Format Output", answer);
    if (!answer) return nullptr;
    outputPlaneCount = clampPlanes(answer->fmt.pix_mp.num_planes);
    return answer;
}

// Also refreshes the plane count, so reading the format back is enough to bring it in line with
// the driver. A null argument gets a fresh zeroed record.
std::shared_ptr<v4l2_format> V4L2Device::getInputFormat(std::shared_ptr<v4l2_format> format) {
    if (!format) format = std::make_shared<v4l2_format>();
    format->type = inputBufferType;
    auto answer = Ioctl<VIDIOC_G_FMT, v4l2_format>(format);
    if (answer) inputPlaneCount = clampPlanes(answer->fmt.pix_mp.num_planes);
    return answer;
}

std::shared_ptr<v4l2_format> V4L2Device::getOutputFormat(std::shared_ptr<v4l2_format> format) {
    if (!format) format = std::make_shared<v4l2_format>();
    format->type = outputBufferType;
    auto answer = Ioctl<VIDIOC_G_FMT, v4l2_format>(format);
    if (answer) outputPlaneCount = clampPlanes(answer->fmt.pix_mp.num_planes);
    return answer;
}

// Asks the driver to describe one granted slot. For multi-planar queues, length carries the number
// of plane entries on the way in. The result pairs the record with its plane array, and holding
// either one keeps both alive.
QueryBufferRet V4L2Device::queryBuffer(int index, uint32_t type, uint32_t memory, uint32_t planes) {
    auto record = makeRecord(type);
    record->index = static_cast<uint32_t>(index);
    record->memory = memory;
    record->length = planes;
    if (!Ioctl<VIDIOC_QUERYBUF, v4l2_buffer>(record)) return nullptr;
    return std::make_shared<std::pair<std::shared_ptr<v4l2_buffer>, std::shared_ptr<v4l2_plane>>>(
            record, planesOf(record));
}

QueryBufferRet V4L2Device::queryInputBuffer(int index) {
    return queryBuffer(index, inputBufferType, inputMemoryType, inputPlaneCount);
}

QueryBufferRet V4L2Device::queryOutputBuffer(int index) {
    return queryBuffer(index, outputBufferType, outputMemoryType, outputPlaneCount);
}

// Queues a filled buffer and takes its slot off the free list. It returns the slot index, or
// kNoIndex when nothing was queued, which covers a null buffer, a refusal and the empty
// end-of-stream buffer.
int V4L2Device::EnqueBuffer(std::shared_ptr<v4l2_buffer> buffer) {
    VLOG_SCOPE();
    if (!buffer) return kNoIndex;
    // An empty buffer marked last has nothing to decode or encode, so it becomes a stop command.
    // Its slot stays free, and kNoIndex is the normal result here, not an error.
    if (buffer->length == 0 && (buffer->flags & V4L2_BUF_FLAG_LAST)) {
        VLOGI << "Send Stop Command, EOS-00"
              << "buffer->sequence: " << buffer->sequence << ", " << std::endl;
        sendStopCommand();
        return kNoIndex;
    }
    auto answer = Ioctl<VIDIOC_QBUF, v4l2_buffer>(buffer);
    // Saved before the log lines below can change errno; it has meaning only if the ioctl was
    // refused.
    const int err = errno;
    if (buffer->flags & V4L2_BUF_FLAG_LAST)
        VLOGI << "Send Stop Command, EOS-1"
              << "buffer->sequence: " << buffer->sequence << ", " << std::endl;
    if (!answer) {
        VLOGE << "VIDIOC_QBUF Failed: " << strerror(err) << ", "
              << "buffer->index: " << buffer->index << ", "
              << "buffer->type: " << buffer->type << ", "
              << "buffer->sequence: " << buffer->sequence << ", "
              << "buffer->timestamp.tv_sec: " << buffer->timestamp.tv_sec << ", "
              << "buffer->timestamp.tv_usec: " << buffer->timestamp.tv_usec << ", "
              << "buffer->length: " << buffer->length << ", " << std::endl;
        return kNoIndex;
    }
    // Reached only after the driver took the buffer, so a refused buffer leaves its slot free for
    // another attempt. A type other than the input type is counted as output.
    auto& indices = buffer->type == inputBufferType ? input_indices : output_indices;
    const size_t before = indices.size();
    auto it = std::find(indices.begin(), indices.end(), static_cast<int>(buffer->index));
    if (it != indices.end()) indices.erase(it);
    VLOGD << (buffer->type == inputBufferType ? "_remove_index input: " : "_remove_index output: ")
          << "res->index: " << buffer->index << ", "
          << "res->type: " << buffer->type << ", "
          << "size_before: " << before << ", "
          << (buffer->type == inputBufferType ? "input_indices.size(): "
                                              : "output_indices.size(): ")
          << indices.size() << ", " << std::endl;
    return static_cast<int>(buffer->index);
}

// Fetches one finished buffer and returns its slot to the free list. A queue reuses one record, so
// the returned pointer refers to the same object each time and the next dequeue of that queue
// overwrites it: read or copy the contents before then. Null means nothing ready, a failure or a
// mismatched answer.
std::shared_ptr<v4l2_buffer> V4L2Device::dequeue(std::vector<int>& indices, uint32_t type,
                                                 uint32_t memory, uint32_t planes,
                                                 std::shared_ptr<v4l2_buffer>& record,
                                                 std::shared_ptr<v4l2_plane>& planeArray) {
    if (!record) {
        record = makeRecord(type);
        planeArray = planesOf(record);
    }
    v4l2_plane* array = planeArray.get();  // the record's own array, whatever the last answer held
    *record = {};
    std::fill(array, array + kPlaneArraySize, v4l2_plane{});
    record->m.planes = array;
    record->index = 0;
    record->type = type;
    record->memory = memory;
    record->length = planes;
    record->flags = 0;
    VLOGD << "plane.get(): " << static_cast<void*>(planeArray.get()) << ", "
          << "buf->m.planes: " << static_cast<void*>(record->m.planes) << ", "
          << "buf->memory: " << record->memory << ", "
          << "buf->type: " << record->type << ", "
          << "buf->m.planes[0].bytesused: " << array[0].bytesused << ", " << std::endl;
    uint32_t& retries = type == inputBufferType ? DQBUFInputRetryCount : DQBUFOutputRetryCount;
    if (!Ioctl<VIDIOC_DQBUF, v4l2_buffer>(record)) {
        const int err = errno;
        // No finished buffer yet is the normal case on a non-blocking node, so the failure count
        // is neither raised nor cleared.
        if (err == EAGAIN) return nullptr;
        ++retries;
        VLOGE << (type == inputBufferType ? "input " : "output ") << "VIDIOC_DQBUF failed, "
              << "err: " << err << ", " << strerror(err) << ", fail count = " << retries
              << std::endl;
        return nullptr;
    }
    record->m.planes = array;  // a driver must not move it; keep our own array regardless
    record->length = clampPlanes(record->length);
    // The counter is raised as for a failed ioctl, and no free list changes. The record gets its
    // own type and memory back.
    if (record->type != type || record->memory != memory) {
        // An answer for another queue or memory is no buffer of this queue.
        ++retries;
        VLOGE << (type == inputBufferType ? "input " : "output ") << "VIDIOC_DQBUF answered type "
              << record->type << " memory " << record->memory << ", fail count = " << retries
              << std::endl;
        record->type = type;
        record->memory = memory;
        return nullptr;
    }
    // The counter measures failures since the last good buffer: two failures, an EAGAIN and
    // another failure give 3, and one success returns it to 0.
    retries = 0;
    const size_t before = indices.size();
    // A slot stands at most once in its free list, and only a slot the driver granted.
    const int slots = type == inputBufferType ? inputSlotCount : outputSlotCount;
    const int index = static_cast<int>(record->index);
    // Compared as unsigned, so with 12 slots the indices 0 to 11 pass, while 12 or a huge value
    // from a bad answer does not enter the list. The record is still returned to the caller in
    // that case.
    const bool granted = record->index < static_cast<uint32_t>(slots);
    if (granted && std::find(indices.begin(), indices.end(), index) == indices.end())
        indices.push_back(index);
    VLOGD << "put_back index: "
          << "dequeBuffer->index: " << record->index << ", "
          << (type == inputBufferType ? "input, " : "output, ") << "size_before: " << before << ", "
          << "index_list.size(): " << indices.size() << ", " << std::endl;
    return record;
}

std::shared_ptr<v4l2_buffer> V4L2Device::DequeInputBuffer() {
    return dequeue(input_indices, inputBufferType, inputMemoryType, inputPlaneCount,
                   inputDequeueBuffer, inputDequeuePlanes);
}

std::shared_ptr<v4l2_buffer> V4L2Device::DequeOutputBuffer() {
    return dequeue(output_indices, outputBufferType, outputMemoryType, outputPlaneCount,
                   outputDequeueBuffer, outputDequeuePlanes);
}

// Call it when DevicePoll reports a waiting event. It returns null when the driver has none to
// give.
std::shared_ptr<v4l2_event> V4L2Device::DequeEvent() { return Ioctl<VIDIOC_DQEVENT, v4l2_event>(); }

// Only queues the control; DeviceSubmitExtControls sends it. The pointer must not be null, as its
// fields are read here and again when it is sent.
void V4L2Device::setExtControl(std::shared_ptr<v4l2_ext_control> ctrl) {
    VLOGD << "V4L2Device::setExtControl(ctrl): "
          << "ctrl->id: " << ctrl->id << ", "
          << "ctrl->value: " << ctrl->value << ", " << std::endl;
    set_ext_ctrls.push_back(std::move(ctrl));
}

// The queued record is also where the answer lands, so the caller keeps its own pointer and reads
// the value after DeviceQueryExtControls.
void V4L2Device::getExtControl(std::shared_ptr<v4l2_ext_control> ctrl) {
    get_ext_ctrls.push_back(std::move(ctrl));
}

// Sends the queued controls one per ioctl, so a control the driver refuses does not stop the ones
// behind it. The return value is the number refused. The queue is emptied either way, so a refused
// control must be queued again to be retried.
int V4L2Device::exchangeControls(std::vector<std::shared_ptr<v4l2_ext_control>>& queue, bool set) {
    auto controls = std::make_shared<v4l2_ext_controls>();
    controls->which = V4L2_CTRL_CLASS_CODEC;
    controls->count = 1;
    int refused = 0;
    for (auto& ctrl : queue) {
        // The request refers to the queued record itself, so a read writes its value straight into
        // the object the caller shares.
        controls->controls = ctrl.get();
        VLOGD << (set ? "set_ext_ctrls.size(): " : "get_ext_ctrls.size(): ") << queue.size() << ", "
              << "ctrl->controls->id: " << ctrl->id << ", "
              << "ctrl->controls->value: " << ctrl->value << ", " << std::endl;
        auto answer = set ? Ioctl<VIDIOC_S_EXT_CTRLS, v4l2_ext_controls>(controls)
                          : Ioctl<VIDIOC_G_EXT_CTRLS, v4l2_ext_controls>(controls);
        if (!answer) ++refused;
    }
    queue.clear();
    return refused;
}

int V4L2Device::DeviceSubmitExtControls() { return exchangeControls(set_ext_ctrls, true); }
int V4L2Device::DeviceQueryExtControls() { return exchangeControls(get_ext_ctrls, false); }

// Asks for the first entry alone. A driver with a stepwise range describes it fully in that entry.
std::shared_ptr<v4l2_frmsizeenum> V4L2Device::getFrameSizeEnum(unsigned int pixelformat) {
    auto f = std::make_shared<v4l2_frmsizeenum>();
    f->index = 0;
    f->pixel_format = pixelformat;
    return Ioctl<VIDIOC_ENUM_FRAMESIZES, v4l2_frmsizeenum>(f);
}

// Collects the pixel formats of the chosen queues, input formats before output formats. With both
// flags false the list is empty, but it is not null.
std::shared_ptr<std::vector<std::shared_ptr<v4l2_fmtdesc>>> V4L2Device::getFormatEnum(bool input,
                                                                                      bool output) {
    auto list = std::make_shared<std::vector<std::shared_ptr<v4l2_fmtdesc>>>();
    auto enumerate = [&](uint32_t type) {
        for (uint32_t i = 0;; ++i) {
            auto d = std::make_shared<v4l2_fmtdesc>();
            d->index = i;
            d->type = type;
            // The list has no length to ask for: the index counts up until the driver refuses one,
            // which marks the end.
            if (!Ioctl<VIDIOC_ENUM_FMT, v4l2_fmtdesc>(d)) break;
            list->push_back(d);
        }
    };
    if (input) enumerate(inputBufferType);
    if (output) enumerate(outputBufferType);
    return list;
}

// Issues a codec command now if both queues stream, otherwise stores it for DeviceStreamOn. A stop
// sent before the start of streaming is thus kept, and runs once the second queue is on.
void V4L2Device::deferOrRun(void (V4L2Device::*command)(), bool encoderCmd, uint32_t cmd) {
    if (!(streamon_status.first && streamon_status.second)) {
        // What is stored is a call to the public command, not the ioctl. When replayed it comes
        // through here again and, with both queues on, takes the direct path.
        pendingCommands.push_back([this, command] { (this->*command)(); });
        return;
    }
    int r = 0;
    if (encoderCmd) {
        auto c = std::make_shared<v4l2_encoder_cmd>();
        c->cmd = cmd;
        r = cIoctl<VIDIOC_ENCODER_CMD>(c);
    } else {
        auto c = std::make_shared<v4l2_decoder_cmd>();
        c->cmd = cmd;
        r = cIoctl<VIDIOC_DECODER_CMD>(c);
    }
    if (r != 0) {
        const int err = errno;
        VLOGE << "command " << cmd << " refused: " << strerror(err) << ", " << std::endl;
        // A deferred command has no caller left to return an error to, so failures are counted and
        // collected through takeFailedCommands.
        ++failedCommands;
    }
}

// Reading also resets the count, so a failure is reported to one caller once.
int V4L2Device::takeFailedCommands() {
    const int n = failedCommands;
    failedCommands = 0;
    return n;
}

bool V4L2Device::hasPendingCommands() const { return !pendingCommands.empty(); }

// Passes its own address so that deferOrRun can repeat this call later.
void V4L2Device::sendStartCommand() {
    deferOrRun(&V4L2Device::sendStartCommand, isEncoder,
               isEncoder ? V4L2_ENC_CMD_START : V4L2_DEC_CMD_START);
}

void V4L2Device::sendStopCommand() {
    deferOrRun(&V4L2Device::sendStopCommand, isEncoder,
               isEncoder ? V4L2_ENC_CMD_STOP : V4L2_DEC_CMD_STOP);
}

bool V4L2Device::getPrependHeaderToIdr() { return prependHeaderToIdr; }

// Needs two controls: the header mode first, then the repetition of the headers before IDR frames.
// The stored flag changes only after the driver accepted both, so getPrependHeaderToIdr does not
// report a setting that was refused.
void V4L2Device::setPrependHeaderToIdr(bool b) {
    auto mode = std::make_shared<v4l2_control>();
    mode->id = V4L2_CID_MPEG_VIDEO_HEADER_MODE;
    mode->value = b ? 1 : 0;
    if (!Ioctl<VIDIOC_S_CTRL, v4l2_control>(mode)) return;
    auto idr = std::make_shared<v4l2_control>();
    idr->id = V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR;
    idr->value = b ? 1 : 0;
    if (!Ioctl<VIDIOC_S_CTRL, v4l2_control>(idr)) return;
    prependHeaderToIdr = b;
    VLOGD << "prependheader updateToDriver "
          << "ctrl_mode->id: " << mode->id << ", "
          << "ctrl_mode->value: " << mode->value << ", "
          << "ctrl_prepend_idr->id: " << idr->id << ", "
          << "ctrl_prepend_idr->value: " << idr->value << ", " << std::endl;
}

}  // namespace vcodec::v4l2
