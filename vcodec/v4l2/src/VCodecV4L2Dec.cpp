/*
 * Runs the decoding side of the V4L2 engine, where the capture format is settled only after the
 * driver has parsed the stream. Inputs are queued and polled one at a time until a source change
 * event arrives; its handler then drains and rebuilds the capture queue, sets formatReturned and
 * refills the queue with client buffers. From then on the base class's enqueue, poll and dequeue
 * passes carry the flow. slotMap ties each client handle to a capture slot and must be reset
 * whenever the slots are allocated again. Buffer and slot work belongs on processTasklet, and the
 * capture side is changed only after the poll thread has been stopped.
 */
#include <vcodec/v4l2/VCodecV4L2Dec.h>

#include <vcodec/ConfigKeys.h>
#include <vcodec/util/ThreadCheck.h>
#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {

using vcodec::VCODEC_STATE_EXEC;
using vcodec::VCODEC_STATE_FLUSH;
using vcodec::VCODEC_STATE_IDLE;

namespace {
// Requested at start and again at a resolution change. slotMap is sized from the slots then
// available, not from this number, as the driver may grant a different count.
constexpr int kCaptureSlots = 32;
constexpr uint32_t kEveryPhase = PHASE_INIT | PHASE_RUNNING | PHASE_SEQUENCE | PHASE_FRAME_INFO;
// The size argument of an output request: 0 while the capture side keeps up, else this.
constexpr uint32_t kBehindHint = 100;
}  // namespace

VCodecV4L2Dec::VCodecV4L2Dec(bool encoder, bool isSecure, std::string codecName)
    : VCodecV4L2(encoder, isSecure, std::move(codecName)) {}

VCodecV4L2Dec::~VCodecV4L2Dec() = default;

// With a resetDone callback the reset is only posted and its end is notified. Without one the
// caller blocks until doReset has run, since nothing else would tell it that the reset is over.
void VCodecV4L2Dec::Reset() {
    VLOG_SCOPE();
    if (mCallback->resetDone) {
        processTasklet.post("doReset", &VCodecV4L2Dec::doReset, this, true);
    } else {
        processTasklet.postAndWait("doReset", &VCodecV4L2Dec::doReset, this, false);
    }
}

void VCodecV4L2Dec::doReset(bool notify) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    // Before the format is known the driver has not set the capture side up, but it holds
    // the client's buffers all the same: they come back, and the reset completes.
    if (!formatReturned) VLOGW << "Reset come before driver init, skipped" << std::endl;
    VCodecV4L2::doReset(notify);
}

// Events are subscribed before the base class sets the formats, so a source change raised by the
// first input is not missed. The later steps run whatever the base returned, and its result is
// passed on.
int VCodecV4L2Dec::initDriver() {
    VLOG_SCOPE();
    for (uint32_t type : {static_cast<uint32_t>(V4L2_EVENT_SOURCE_CHANGE),
                          static_cast<uint32_t>(V4L2_EVENT_KYN_VDEC_ERROR),
                          static_cast<uint32_t>(V4L2_EVENT_KYN_VDEC_NOHEADER)}) {
        auto sub = std::make_shared<v4l2_event_subscription>();
        sub->type = type;
        device->Ioctl<VIDIOC_SUBSCRIBE_EVENT, v4l2_event_subscription>(sub);
    }
    const int r = VCodecV4L2::initDriver();
    // Replaces the capture count that the base class just took from the pool size or the driver's
    // suggestion.
    device->setOutputSlotCount(kCaptureSlots);
    slotMap.reset(static_cast<unsigned int>(device->getAvailableOutputSlotSize()));
    // With the format known from an earlier run no source change has to be awaited, so both queues
    // start here.
    if (formatReturned) device->DeviceStreamOn(true, true);
    return r;
}

// Gives a known handle the slot it had before, so a handle last queued in slot 3 gets slot 3
// again. If the driver still holds that slot, busy is set and no index is returned, rather than
// moving the handle to another slot. A busy result is therefore not a failure, while a negative
// slot without busy is one.
int VCodecV4L2Dec::slotFor(const std::shared_ptr<vcodec::Buffer>& buffer, bool* busy) {
    *busy = false;
    unsigned int old = 0;
    if (slotMap.find(buffer->clientId, &old)) {
        const int slot = static_cast<int>(old);
        if (!device->isOutputSlotAvailable(slot)) {
            VLOGD << "[11MAP] Old output slot not available, skip enque buffer, "
                  << "handle: " << buffer->clientId << ", "
                  << "index: " << slot << ", " << std::endl;
            *busy = true;
            return V4L2Device::kNoIndex;
        }
        return slot;
    }
    int slot = V4L2Device::kNoIndex;
    // A new handle takes the first free slot in the map's own order; the device's choice is used
    // only when that order yields none.
    for (unsigned int s : slotMap.order()) {
        if (device->isOutputSlotAvailable(static_cast<int>(s))) {
            slot = static_cast<int>(s);
            break;
        }
    }
    if (slot < 0) slot = device->getAvailableOutputSlot();
    VLOGD << "[11MAP] New output buffer, "
          << "handle: " << buffer->clientId << ", "
          << "index: " << slot << ", "
          << "availableSlotSize: " << device->getAvailableOutputSlotSize() << ", " << std::endl;
    return slot;
}

// Asks the client for buffers until no slot is free, the client has none, a step fails or other
// work is waiting. The count returned includes busy buffers that were set aside, not just those
// queued.
int VCodecV4L2Dec::pushOutputBuffer() {
    int count = 0;
    std::vector<std::shared_ptr<vcodec::Buffer>> setAside;
    std::weak_ptr<VCodecV4L2> weak = weak_from_this();
    std::function<void()> notify = [weak] {
        if (auto self = weak.lock()) self->NotifyOutputBufferAvailable();
    };
    while (device->getAvailableOutputSlotSize() != 0) {
        // With 3 inputs and 2 outputs queued the request carries 100; with 3 and 3 it carries 0.
        // An empty capture side counts as behind even when no input is queued.
        const bool keepingUp =
                !outputBufferMap.empty() && outputBufferMap.size() >= inputBufferMap.size();
        int err = 0;
        std::shared_ptr<vcodec::Buffer> buffer;
        if (mCallback->getAvailableOutputBuffer)
            buffer = mCallback->getAvailableOutputBuffer(notify, keepingUp ? 0 : kBehindHint, err);
        if (!buffer) {
            VLOGI << "Try to get GetAvailableOutputBuffer fail" << std::endl;
            break;
        }
        bool busy = false;
        const int slot = slotFor(buffer, &busy);
        if (busy) {
            // Kept until the loop is over: handed back here, the same buffer could be offered
            // again at once and keep the loop turning.
            setAside.push_back(buffer);
            ++count;
            continue;
        }
        // A buffer the driver cannot take now goes back at once rather than being lost.
        auto query = slot >= 0 ? device->queryOutputBuffer(slot) : nullptr;
        if (!query) {
            VLOGE << "pushOutputBuffer: slot " << slot << " cannot be queried" << std::endl;
            setAside.push_back(buffer);
            break;
        }
        auto dbuf = query->first;
        transferBufferV4L2(buffer, dbuf);
        const int r = device->EnqueBuffer(dbuf);
        epiloguePushOutputBuffer(buffer, dbuf, r >= 0);
        if (r < 0) {
            VLOGE << "[11MAP] No Enque Output Buffer: "
                  << "index: " << -1 << ", "
                  << "handle: " << buffer->clientId << ", " << std::endl;
            returnOutput(buffer);
            break;
        }
        // The key is the index the driver reports again at dequeue, which is how pullOutputBuffer
        // finds the buffer.
        outputBufferMap[r] = buffer;
        VLOGD << "[11MAP] pushOutputBuffer: "
              << "index: " << r << ", "
              << "handle: " << buffer->clientId << ", " << std::endl;
        ++count;
        // Dequeue and event passes run on this same tasklet, so a long refill would hold them up.
        // One buffer is queued, then the pass yields and the doEnque posted below carries on.
        if (have_do_deque || have_event) break;
    }
    if (device->getAvailableOutputSlotSize() == 0)
        VLOGD << "stop push output, "
              << "outputBufferMap.size(): " << outputBufferMap.size() << ", "
              << "device->getAvailableOutputSlotSize(): " << 0 << ", " << std::endl;
    if (!have_do_enque && (have_do_deque || have_event)) {
        VLOGD << "pushOutputBuffer: vdec push buffer "
              << "count: " << count << ", "
              << "to deque first" << std::endl;
        // Set before posting so that only one empty enqueue pass is pending; doEnque clears it
        // when it runs without a buffer.
        have_do_enque = true;
        processTasklet.post("doEnque@4", &VCodecV4L2Dec::doEnque, this,
                            std::shared_ptr<vcodec::Buffer>());
    }
    for (auto& b : setAside) returnOutput(b);
    return count;
}

void VCodecV4L2Dec::epiloguePushOutputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                             std::shared_ptr<v4l2_buffer> dbuf, bool queued) {
    unsigned int known = 0;
    // The slot is recorded only after a successful queue, so a refused buffer leaves no mapping
    // behind.
    if (queued && !slotMap.find(buffer->clientId, &known))
        slotMap.setMap(buffer->clientId, dbuf->index);
    // The base call starts the capture stream, which has to wait until the format is known.
    if (formatReturned) VCodecV4L2::epiloguePushOutputBuffer(buffer, dbuf, queued);
    // Runs before the caller adds the buffer to outputBufferMap: with 4 buffers queued, queueing a
    // fifth writes 4.
    if (!buffer->skipInvalidate)
        mConfig->setValue<unsigned long>(vcodec::keys::kVdecSwBufLevelIndex,
                                         outputBufferMap.size());
}

// Until the format is known, each queued input is followed by a poll that this thread waits for.
// If doPoll sees the event it posts doEvent as urgent, so the change is handled ahead of ordinary
// enqueue passes.
void VCodecV4L2Dec::epiloguePushInputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                            std::shared_ptr<v4l2_buffer> dbuf, bool queued) {
    VCodecV4L2::epiloguePushInputBuffer(buffer, dbuf, queued);
    VLOGD << "epiloguePushInputBuffer, formatReturned: " << formatReturned.load() << std::endl;
    if (formatReturned) return;
    if (queued) {
        // The source change is seen as soon as the driver raises it.
        stopPollThread();
        pollTasklet.postAndWait("doPoll", &VCodecV4L2Dec::doPoll, this);
        return;
    }
    if (dbuf->length == 0 && (dbuf->flags & V4L2_BUF_FLAG_LAST)) {
        VLOGD << "epiloguePushInputBuffer, add no output flag for EOS-00 before init case"
              << std::endl;
        // pushInputBuffer returns this buffer to the client right after this call, so the flag
        // travels back with it.
        buffer->flags |= vcodec::BUFFER_STATE_NO_OUTPUT;
    }
}

// With metadata enabled, the whole batch shares one snapshot: 3 waiting outputs all point to the
// same store, and its outputCount grows by 3. Otherwise the buffers go out with their config
// untouched.
int VCodecV4L2Dec::dequeOutputBuffer() {
    int count = 0;
    std::shared_ptr<vcodec::Config> snapshot;
    if (mConfig->outputMetaData.load() != 0 && !fillBufferDone.empty()) {
        // Refreshed before the copy below, so that the snapshot takes the current values.
        mConfig->refresh_all();
        // The snapshot goes into the store the client handed in with the first output, or a
        // new one when it handed none.
        snapshot = fillBufferDone.front()->metaConfig;
        if (snapshot && !snapshot->values().empty()) {
            mConfig->copyFrom(snapshot);
            VLOGD << "copy meta_data: " << std::endl;
        } else {
            snapshot = mConfig->dup(snapshot, false);
            VLOGD << "dup meta_data: " << std::endl;
        }
        VLOGD << "meta_data->getConfigValueSize(): " << snapshot->values().size() << ", "
              << std::endl;
        snapshot->dump("");
        snapshot->outputCount += static_cast<uint32_t>(fillBufferDone.size());
    }
    while (!fillBufferDone.empty()) {
        VLOGD << "FBD:"
              << "fillBufferDone.size(): " << fillBufferDone.size() << ", "
              << "fillBufferDone.empty(): " << 0 << ", " << std::endl;
        auto buffer = fillBufferDone.front();
        fillBufferDone.erase(fillBufferDone.begin());
        if (snapshot) buffer->config = snapshot;
        returnOutput(buffer);
        ++count;
    }
    return count;
}

void VCodecV4L2Dec::setCacheFlag(std::shared_ptr<vcodec::Buffer> buffer,
                                 std::shared_ptr<v4l2_buffer> dbuf) {
    if (dbuf->type == device->outputBufferType) {
        if (buffer->skipInvalidate) dbuf->flags |= V4L2_BUF_FLAG_NO_CACHE_INVALIDATE;
        if (buffer->registered) {
            VLOGD << "Buffer has been registered, no need to clean!" << std::endl;
            dbuf->flags |= V4L2_BUF_FLAG_NO_CACHE_CLEAN;
        }
    }
    // Applies to both queues, unlike the flags above, which concern capture buffers only.
    if (secure) dbuf->flags |= V4L2_BUF_FLAG_NO_CACHE_INVALIDATE | V4L2_BUF_FLAG_NO_CACHE_CLEAN;
}

// Called from pullEvent on the process thread. Reactions are posted as urgent instead of run
// inline, so the remaining events are drained first.
void VCodecV4L2Dec::handleEvent(std::shared_ptr<v4l2_event> event) {
    if (!event) return;
    switch (event->type) {
        case V4L2_EVENT_KYN_VDEC_NOHEADER:
            VLOGD << "handleEvent V4L2_EVENT_KYN_VDEC_NOHEADER" << std::endl;
            break;
        case V4L2_EVENT_KYN_VDEC_ERROR:
            processTasklet.postUrgent("handleDecodeError", &VCodecV4L2Dec::handleDecodeError, this);
            // Set here and not in the posted handler, because doEvent calls postPoll right after
            // the events are pulled and would start another poll.
            poll_blocked = true;
            break;
        case V4L2_EVENT_SOURCE_CHANGE:
            if (event->u.src_change.changes & V4L2_EVENT_SRC_CH_RESOLUTION)
                processTasklet.postUrgent("doResolutionChange",
                                          &VCodecV4L2Dec::handleResolutionChange, this);
            break;
        default: break;
    }
}

void VCodecV4L2Dec::handleDecodeError() {
    VLOGD << "handleDecodeError" << std::endl;
    notifyEvent(vcodec::EventInfo::createFatalErrorInfo("DecodeError", vcodec::FATAL_ERROR_DECODE));
}

void VCodecV4L2Dec::handleResolutionChange() {
    VLOG_SCOPE();
    const uint32_t s = state.load();
    if (s != VCODEC_STATE_IDLE && s != VCODEC_STATE_EXEC && s != VCODEC_STATE_FLUSH) {
        VLOGW << "Wrong state: " << vcodec::toString(getState()) << std::endl;
        return;
    }
    // What the driver decoded in the old format goes out before the capture side changes.
    stopPollThread();
    // Pulling moves finished buffers into fillBufferDone and the dequeue hands them to the client.
    // The pair is repeated with a flush below for what the driver had not finished.
    const int pulled = pullOutputBuffer();
    const int readyDq = dequeOutputBuffer();
    v4l2Config->getFromDriver(kEveryPhase);
    device->DeviceQueryExtControls();
    const int flushed = flushOutputBuffer();
    const int flushedDq = dequeOutputBuffer();
    // Only the capture queue stops; inputs already queued stay with the driver. V4L2 does not
    // allow buffers to be reallocated on a streaming queue, so this must precede the new slot
    // count.
    device->DeviceStreamOff(false, true);
    v4l2Config->getFromDriver(PHASE_SEQUENCE);
    device->DeviceQueryExtControls();
    mConfig->refresh_all();
    v4l2Config->setToDriver(PHASE_SEQUENCE);
    device->DeviceSubmitExtControls();
    device->setOutputSlotCount(kCaptureSlots);
    // The old handle-to-slot pairs refer to buffers that no longer exist, so slotFor must start
    // afresh.
    slotMap.reset(static_cast<unsigned int>(device->getAvailableOutputSlotSize()));
    // Sent before pushOutputBuffer asks for buffers, so the client hears of the new format first.
    notifyEvent(std::make_shared<vcodec::EventInfo>("Output format changed",
                                                    vcodec::EVENT_TYPE_OUTPUT_FORMAT_CHANGED));
    device->DeviceStreamOn(false, true);
    // Must be set before the refill below, or epiloguePushOutputBuffer would skip its base call.
    // It also ends the waiting poll after each input.
    formatReturned = true;
    VLOGD << "handleResolutionChange, formatReturned: " << formatReturned.load() << std::endl;
    // Posted directly because postPoll does nothing while both buffer maps are empty, as they may
    // be here. The flag keeps postPoll from adding a second poll.
    have_do_poll = true;
    pollTasklet.post("doPoll", &VCodecV4L2Dec::doPoll, this);
    handlePushError(0, pushOutputBuffer());
    VLOGD << "out_dq_ready_result: " << readyDq << ", "
          << "out_pull_result: " << pulled << ", "
          << "out_flush_result: " << flushed << ", "
          << "out_dq_result: " << flushedDq << ", " << std::endl;
}

}  // namespace vcodec::v4l2
