// Buffer flow of the V4L2 engine: driver start, enqueue pass, poll, dequeue pass, events.
#include <chrono>
#include <sstream>
#include <thread>

#include <vcodec/ConfigKeys.h>
#include <vcodec/util/ThreadCheck.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/VCodecV4L2.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {

using vcodec::VCODEC_STATE_EXEC;
using vcodec::VCODEC_STATE_FLUSH;
using vcodec::VCODEC_STATE_IDLE;
using vcodec::VCODEC_STATE_STOP;
using vcodec::VCODEC_STATE_UNINIT;

namespace {
constexpr uint32_t kDequeueRetryLimit = 10;
// Failed dequeues in a row after which the queue is given up.
constexpr uint32_t kDequeueFailureLimit = 20;
}  // namespace

std::string VCodecV4L2::sizes() {
    std::ostringstream s;
    s << "emptyThisBuffer.size(): " << emptyThisBuffer.size() << ", "
      << "inputBufferMap.size(): " << inputBufferMap.size() << ", "
      << "outputBufferMap.size(): " << outputBufferMap.size() << ", "
      << "emptyBufferDone.size(): " << emptyBufferDone.size() << ", "
      << "fillBufferDone.size(): " << fillBufferDone.size() << ", ";
    if (device)
        s << "device->getAvailableInputSlotSize(): " << device->getAvailableInputSlotSize() << ", "
          << "device->getAvailableOutputSlotSize(): " << device->getAvailableOutputSlotSize()
          << ", ";
    return s.str();
}

void VCodecV4L2::returnInput(const std::shared_ptr<vcodec::Buffer>& buffer) {
    if (buffer && mCallback->inputBufferReturned) mCallback->inputBufferReturned(buffer);
}

void VCodecV4L2::returnOutput(const std::shared_ptr<vcodec::Buffer>& buffer) {
    if (buffer && mCallback->outputBufferReady) mCallback->outputBufferReady(buffer);
}

void VCodecV4L2::postPoll(const char* name) {
    if (inputBufferMap.empty() && outputBufferMap.empty()) return;
    if (last_buffer_received || have_do_poll || poll_blocked) return;
    have_do_poll = true;
    pollTasklet.post(name, &VCodecV4L2::doPoll, this);
}

int VCodecV4L2::initDriver() {
    VLOG_SCOPE();
    // A queue that a failed stop left streaming, or buffers a refused release left with the
    // driver, would make it refuse the new formats.
    device->DeviceStreamOff(true, true);
    device->releaseHeldBuffers();
    device->DQBUFInputRetryCount = 0;
    device->DQBUFOutputRetryCount = 0;
    mConfig->push_all();
    v4l2Config->setToDriver(PHASE_INIT);
    device->DeviceSubmitExtControls();
    mConfig->refresh_all();
    // Buffers only now, after the formats: a driver sizes them from the formats and refuses
    // a format change while it holds buffers. The pool sizes, when written, win.
    auto poolSize = [this](const char* key) {
        auto v = mConfig->getValue<int32_t>(key);
        return v ? *v : 0;
    };
    const int inputPool = poolSize(vcodec::keys::kInputPoolSize);
    const int outputPool = poolSize(vcodec::keys::kOutputPoolSize);
    device->setInputSlotCount(inputPool >= 1 ? inputPool : device->getSuggestedInputSlotCount());
    inputSlots.clear();
    device->setOutputSlotCount(outputPool >= 1 ? outputPool
                                               : device->getSuggestedOutputSlotCount());
    auto outputSize = mConfig->getValue<uint32_t>(vcodec::keys::kOutputMaxSize);
    outputBufferSize = outputSize ? *outputSize : 0;
    // A driver that grants no buffers could never take a picture: that start failed.
    if (device->getAvailableInputSlotSize() == 0 || device->getAvailableOutputSlotSize() == 0) {
        VLOGE << "initDriver: no buffers granted, " << sizes() << std::endl;
        return kDriverFailed;
    }
    return kDriverOk;
}

int VCodecV4L2::deinitDriver() {
    device->setInputSlotCount(0);
    inputSlots.clear();
    device->setOutputSlotCount(0);
    return kDriverOk;
}

void VCodecV4L2::doEnque(std::shared_ptr<vcodec::Buffer> buffer) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    if (!buffer) have_do_enque = false;
    const uint32_t s = state.load();
    if (s == VCODEC_STATE_IDLE || s == VCODEC_STATE_EXEC) {
        if (last_buffer_received) {
            VLOGD << "Last buffer received" << std::endl;
            returnInput(buffer);
            return;
        }
        // sizes() formats a string: only for a line that is written.
        if (mLogger.enabled(vcodec::DEBUG_LEVEL_DEBUG))
            VLOGD << "before doEnque: " << sizes() << std::endl;
        const int inQ = enqueBuffer(buffer);
        mConfig->push_all();
        if (buffer && buffer->config) {
            buffer->config->dump("");
            buffer->config->push_all();
        }
        v4l2Config->setToDriver(PHASE_RUNNING);
        device->DeviceSubmitExtControls();
        const int in = pushInputBuffer();
        const int out = pushOutputBuffer();
        handlePushError(in, out);
        checkStreaming();
        const uint32_t old = state.load();
        if (!inputBufferMap.empty() || !outputBufferMap.empty()) setState(VCODEC_STATE_EXEC);
        if (mLogger.enabled(vcodec::DEBUG_LEVEL_DEBUG))
            VLOGD << "doEnque: "
                  << "old_state: " << vcodec::toString(static_cast<vcodec::VCodecState>(old))
                  << ", "
                  << "->"
                  << "state: " << vcodec::toString(getState()) << ", "
                  << "in_q_result: " << inQ << ", "
                  << "in_result: " << in << ", "
                  << "out_result: " << out << ", " << sizes()
                  << "last_buffer_received: " << last_buffer_received.load() << ", " << std::endl;
        postPoll("doPoll@1");
    } else if (s == VCODEC_STATE_FLUSH) {
        VLOGD << "Enque in flush state:"
              << "state: "
              << "FLUSH"
              << ", " << std::endl;
        returnInput(buffer);
    } else {
        VLOGE << "Enque in wrong state: "
              << "state: " << vcodec::toString(getState()) << ", " << std::endl;
        if (buffer) {
            notifyEvent(std::make_shared<vcodec::EventInfo>("Enque in wrong state",
                                                            vcodec::EVENT_TYPE_FATAL_ERROR));
            returnInput(buffer);
        }
    }
}

int VCodecV4L2::enqueBuffer(std::shared_ptr<vcodec::Buffer> buffer) {
    if (!buffer) return 0;
    drainInfo->onBufferEnque(buffer);
    emptyThisBuffer.push_back(buffer);
    return 1;
}

int VCodecV4L2::pushInputBuffer() {
    int count = 0;
    while (!emptyThisBuffer.empty()) {
        auto buffer = emptyThisBuffer.front();
        const MemorySlots::Identity memory = MemorySlots::identityOf(*buffer);
        const int slot = inputSlotFor(memory);
        if (slot < 0) {
            VLOGE << "stop push input, "
                  << "inputBufferMap.size(): " << inputBufferMap.size() << ", "
                  << "device->getAvailableInputSlotSize(): " << device->getAvailableInputSlotSize()
                  << ", " << std::endl;
            return count;
        }
        auto query = device->queryInputBuffer(slot);
        if (!query) {
            // The driver does not describe its own slot: the picture cannot go to it.
            VLOGE << "pushInputBuffer: slot " << slot << " cannot be queried" << std::endl;
            emptyThisBuffer.erase(emptyThisBuffer.begin());
            drainInfo->onBufferDeque(buffer);
            returnInput(buffer);
            reportStreamFailure("input slot cannot be queried");
            continue;
        }
        auto dbuf = query->first;
        dbuf->flags = 0;
        transferBufferV4L2(buffer, dbuf);
        const int r = device->EnqueBuffer(dbuf);
        emptyThisBuffer.erase(emptyThisBuffer.begin());
        epiloguePushInputBuffer(buffer, dbuf, r >= 0);
        if (r < 0) {
            VLOGE << "No Enque Input Buffer: "
                  << "index: " << -1 << ", " << std::endl;
            // An end of stream without a picture went out as the stop command; anything
            // else the driver refused leaves its work unanswerable.
            const bool stopCommand =
                    dbuf->length == 0 && (buffer->flags & vcodec::BUFFER_STATE_EOS);
            drainInfo->onBufferDeque(buffer);
            returnInput(buffer);
            if (!stopCommand) reportStreamFailure("input refused");
            return count;
        }
        inputBufferMap[r] = buffer;
        ++buffers_queued;
        inputSlots.queued(memory, r);
        VLOGD << "pushInputBuffer: "
              << "index: " << r << ", " << std::hex << "dbuf->flags: " << dbuf->flags << ", "
              << std::dec << "dbuf->timestamp.tv_sec: " << dbuf->timestamp.tv_sec << ", "
              << "dbuf->timestamp.tv_usec: " << dbuf->timestamp.tv_usec << ", " << std::endl;
        ++count;
    }
    return count;
}

int VCodecV4L2::inputSlotFor(const MemorySlots::Identity& identity) {
    const int last = inputSlots.lastSlot(identity);
    if (last >= 0 && device->isInputSlotAvailable(last)) return last;
    return device->getAvailableInputSlot();
}

int VCodecV4L2::pushOutputBuffer() {
    int count = 0;
    for (;;) {
        const int slot = device->getAvailableOutputSlot();
        if (slot < 0) {
            VLOGD << "stop push output, "
                  << "outputBufferMap.size(): " << outputBufferMap.size() << ", "
                  << "device->getAvailableOutputSlotSize(): "
                  << device->getAvailableOutputSlotSize() << ", " << std::endl;
            break;
        }
        auto query = device->queryOutputBuffer(slot);
        if (!query) {
            VLOGE << "pushOutputBuffer: slot " << slot << " cannot be queried" << std::endl;
            reportStreamFailure("output slot cannot be queried");
            break;
        }
        auto dbuf = query->first;
        // Always handed over: a component without a buffer now must be able to wake the
        // engine later, or queued pictures would wait for an output that is never asked
        // for again. Held weakly: a late call after the engine is gone does nothing.
        std::weak_ptr<VCodecV4L2> weak = weak_from_this();
        std::function<void()> notify = [weak] {
            if (auto self = weak.lock()) self->NotifyOutputBufferAvailable();
        };
        int err = 0;
        std::shared_ptr<vcodec::Buffer> buffer;
        if (mCallback->getAvailableOutputBuffer)
            buffer = mCallback->getAvailableOutputBuffer(notify, outputBufferSize, err);
        if (!buffer) {
            VLOGI << "Try to get GetAvailableOutputBuffer fail" << std::endl;
            break;
        }
        transferBufferV4L2(buffer, dbuf);
        const int r = device->EnqueBuffer(dbuf);
        epiloguePushOutputBuffer(buffer, dbuf, r >= 0);
        if (r < 0) {
            // Handed back unfilled; without bitstream buffers the pictures are never answered.
            VLOGE << "No Enque Output Buffer: "
                  << "index: " << -1 << ", " << std::endl;
            returnOutput(buffer);
            reportStreamFailure("output refused");
            break;
        }
        outputBufferMap[r] = buffer;
        ++buffers_queued;
        VLOGD << "pushOutputBuffer: "
              << "index: " << r << ", " << std::endl;
        ++count;
        if (have_do_deque || have_event) break;
    }
    if (!have_do_enque && (have_do_deque || have_event)) {
        VLOGD << "pushOutputBuffer: venc push buffer "
              << "count: " << count << ", "
              << "to deque first" << std::endl;
        have_do_enque = true;
        processTasklet.post("doEnque@4", &VCodecV4L2::doEnque, this,
                            std::shared_ptr<vcodec::Buffer>());
    }
    return count;
}

void VCodecV4L2::NotifyOutputBufferAvailable() {
    VLOGD << "NotifyOutputBufferAvailable done." << std::endl;
    if (have_do_enque) return;
    have_do_enque = true;
    processTasklet.post("doEnque@3", &VCodecV4L2::doEnque, this, std::shared_ptr<vcodec::Buffer>());
}

void VCodecV4L2::epiloguePushInputBuffer(std::shared_ptr<vcodec::Buffer>,
                                         std::shared_ptr<v4l2_buffer>, bool queued) {
    device->DeviceStreamOn(queued, false);
}

void VCodecV4L2::epiloguePushOutputBuffer(std::shared_ptr<vcodec::Buffer>,
                                          std::shared_ptr<v4l2_buffer>, bool queued) {
    device->DeviceStreamOn(false, queued);
}

void VCodecV4L2::checkStreaming() {
    // The driver answers nothing on a queue that does not stream: buffers queued there, or
    // a stop command waiting for it, would wait for ever. One more try, then the stream failed.
    const bool needInput = !inputBufferMap.empty() || device->hasPendingCommands();
    const bool needOutput = !outputBufferMap.empty();
    auto streaming = device->getDeviceStreamStatus();
    if ((needInput && !streaming.first) || (needOutput && !streaming.second)) {
        device->DeviceStreamOn(needInput && !streaming.first, needOutput && !streaming.second);
        streaming = device->getDeviceStreamStatus();
        if ((needInput && !streaming.first) || (needOutput && !streaming.second))
            reportStreamFailure("a queue holding buffers does not stream");
    }
    if (device->takeFailedCommands() > 0) reportStreamFailure("stop command refused");
}

void VCodecV4L2::doPoll() {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(pollTasklet);
    have_do_poll = false;
    const uint32_t s = state.load();
    if (s == VCODEC_STATE_UNINIT || s == VCODEC_STATE_STOP) return;
    auto dev = device;  // the process thread releases it only after stopping this thread
    if (!dev) return;
    const uint64_t sequence = ++poll_sequence;
    const uint64_t queued = buffers_queued.load();
    auto result = dev->DevicePoll();
    if (result->first == -EPIPE) {
        processTasklet.post("doPollError", &VCodecV4L2::doPollError, this, sequence, queued);
    } else {
        if (result->first >= 0) last_good_poll = sequence;
        handlePollError(result->first);
    }
    // One event pass at a time: it takes every pending event.
    if (result->second && !have_event.exchange(true))
        processTasklet.postUrgent("doEvent", &VCodecV4L2::doEvent, this);
    if (result->first >= 1 && !have_do_deque) {
        have_do_deque = true;
        processTasklet.postUrgent("doDeque", &VCodecV4L2::doDeque, this, false, false);
        processTasklet.dump();
    }
    // After a time-out the driver may simply be slow, and no other pass would come to
    // collect its work. Whether to poll on is the process thread's decision, so that a
    // flush, reset or destroy that has synchronised with this thread sees no poll after it.
    if (result->first == 0 && !result->second)
        processTasklet.post("doRepoll", &VCodecV4L2::doRepoll, this);
}

void VCodecV4L2::doPollError(uint64_t sequence, uint64_t queued) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    // A later poll found the driver well (its dequeue pass, posted ahead of this judgement,
    // may even have ended the stream): this error state is over.
    if (last_good_poll.load() > sequence) {
        VLOGD << "poll error overtaken by a later poll" << std::endl;
        return;
    }
    // A driver holding no buffer, or not streaming yet, answers a poll with its error state,
    // as a kernel driver does: a poll that raced with the dequeue of the last buffer or with the
    // queueing of new ones. The next enqueue polls again when nothing is queued; with buffers
    // queued the driver is asked once more, and an error state that stays is its failure.
    if (inputBufferMap.empty() && outputBufferMap.empty()) {
        VLOGD << "poll error with no buffer in the driver" << std::endl;
        return;
    }
    // Buffers queued since the poll began (while this judgement waited its turn, the engine
    // idle meanwhile) were not with the driver when it answered: ask it again.
    if (buffers_queued.load() != queued) {
        VLOGD << "poll error from before the buffers queued since" << std::endl;
        if (state.load() == VCODEC_STATE_EXEC) postPoll("doPoll@5");
        return;
    }
    if (poll_error_kept <= last_good_poll.load()) {
        poll_error_kept = sequence;
        if (state.load() == VCODEC_STATE_EXEC) postPoll("doPoll@5");
        return;
    }
    handlePollError(-EPIPE);
}

void VCodecV4L2::doRepoll() {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    if (state.load() == VCODEC_STATE_EXEC) postPoll("doPoll@3");
}

void VCodecV4L2::doEvent() {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    const uint32_t s = state.load();
    if (s == VCODEC_STATE_UNINIT || s == VCODEC_STATE_STOP) return;
    const int n = pullEvent();
    VLOGD << "count: " << n << ", " << std::endl;
    have_event = false;
    if (n == 0) {
        // The driver signalled an event it does not give: it may have been an error, and the
        // poll would only signal it again.
        reportStreamFailure("event cannot be dequeued");
        poll_blocked = true;
        return;
    }
    // The poll that found the event posted no other: poll on for the buffers.
    if (s == VCODEC_STATE_EXEC) postPoll("doPoll@4");
}

int VCodecV4L2::pullEvent() {
    int n = 0;
    if (!device) return 0;
    while (auto event = device->DequeEvent()) {
        handleEvent(event);
        ++n;
    }
    return n;
}

void VCodecV4L2::doDeque(bool, bool) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    have_do_deque = false;
    if (state.load() != VCODEC_STATE_EXEC) {
        VLOGW << "state: " << vcodec::toString(getState()) << ", "
              << "state != 3" << std::endl;
        return;
    }
    if (last_buffer_received) {
        VLOGW << "last_buffer_received: " << 1 << ", " << std::endl;
        return;
    }
    int in = pullInputBuffer();
    const int out = pullOutputBuffer();
    // The driver hands out the last buffer only once it is done with every picture; one it
    // finished after the input pass looked would otherwise stay with it, as no pass follows.
    if (last_buffer_received) in += pullInputBuffer();
    handlePullError(in, out);
    v4l2Config->getFromDriver(PHASE_RUNNING);
    device->DeviceQueryExtControls();
    const int inResult = dequeInputBuffer();
    const int outResult = dequeOutputBuffer();
    const int64_t drains = drainInfo->doneCount.exchange(0);
    for (int64_t i = 0; i < drains; ++i)
        if (mCallback->drainDone) mCallback->drainDone();
    const uint32_t old = state.load();
    if (inputBufferMap.empty() && outputBufferMap.empty()) {
        setState(VCODEC_STATE_IDLE);
        VLOGW << "state: "
              << "IDLE"
              << ", "
              << "state = 2" << std::endl;
    }
    if (mLogger.enabled(vcodec::DEBUG_LEVEL_DEBUG))
        VLOGD << "doDeque: "
              << "old_state: " << vcodec::toString(static_cast<vcodec::VCodecState>(old)) << ", "
              << "->"
              << "state: " << vcodec::toString(getState()) << ", "
              << "in_result: " << inResult << ", "
              << "out_result: " << outResult << ", " << sizes() << std::endl;
    if (!last_buffer_received) {
        if (!have_do_enque) {
            have_do_enque = true;
            processTasklet.post("doEnque@2", &VCodecV4L2::doEnque, this,
                                std::shared_ptr<vcodec::Buffer>());
        }
    } else {
        stopPollThread();
    }
    postPoll("doPoll@2");
}

int VCodecV4L2::pullInputBuffer() {
    int count = 0;
    if (inputBufferMap.empty()) return 0;
    while (auto dbuf = device->DequeInputBuffer()) {
        auto it = inputBufferMap.find(static_cast<int>(dbuf->index));
        if (it == inputBufferMap.end()) {
            VLOGE << "pullInputBuffer: unknown index " << dbuf->index << ", ignored" << std::endl;
            continue;
        }
        auto buffer = it->second;
        inputBufferMap.erase(it);
        transferBufferV4L2Rev(dbuf, buffer);
        epiloguePullInputBuffer(dbuf, buffer);
        emptyBufferDone.push_back(buffer);
        ++count;
    }
    if (device->DQBUFInputRetryCount > kDequeueRetryLimit) {
        VLOGE << "VCodec in deque fail stage, sleep for 10 ms, "
              << "device->DQBUFInputRetryCount: " << device->DQBUFInputRetryCount << ", "
              << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        checkDequeueFailures(device->DQBUFInputRetryCount);
    }
    return count;
}

int VCodecV4L2::pullOutputBuffer() {
    int count = 0;
    if (outputBufferMap.empty()) return 0;
    while (auto dbuf = device->DequeOutputBuffer()) {
        auto it = outputBufferMap.find(static_cast<int>(dbuf->index));
        if (it == outputBufferMap.end()) {
            VLOGE << "pullOutputBuffer: unknown index " << dbuf->index << ", ignored" << std::endl;
            continue;
        }
        auto buffer = it->second;
        outputBufferMap.erase(it);
        transferBufferV4L2Rev(dbuf, buffer);
        epiloguePullOutputBuffer(dbuf, buffer);
        fillBufferDone.push_back(buffer);
        ++count;
        const uint32_t done = vcodec::BUFFER_STATE_FILLED | vcodec::BUFFER_STATE_EOS;
        if (!last_buffer_received && (buffer->flags & done) == done) {
            VLOGD << "Last buffer" << std::endl;
            last_buffer_received = true;
            return count;
        }
    }
    if (device->DQBUFOutputRetryCount > kDequeueRetryLimit) {
        VLOGE << "VCodec in deque fail stage, sleep for 10 ms, "
              << "device->DQBUFOutputRetryCount: " << device->DQBUFOutputRetryCount << ", "
              << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        checkDequeueFailures(device->DQBUFOutputRetryCount);
    }
    return count;
}

void VCodecV4L2::checkDequeueFailures(uint32_t retries) {
    // Polls keep finding the buffer ready and every dequeue fails: the buffers queued on that
    // queue never come back by themselves.
    if (retries <= kDequeueFailureLimit) return;
    reportStreamFailure("the driver's buffers cannot be dequeued");
    poll_blocked = true;
}

int VCodecV4L2::dequeInputBuffer() {
    int count = 0;
    bool first = true;
    while (!emptyBufferDone.empty()) {
        VLOGD << (first ? "first batch input buffer" : "") << "EBD:"
              << "emptyBufferDone.size(): " << emptyBufferDone.size() << ", "
              << "emptyBufferDone.empty(): " << 0 << ", " << std::endl;
        first = false;
        auto buffer = emptyBufferDone.front();
        emptyBufferDone.erase(emptyBufferDone.begin());
        drainInfo->onBufferDeque(buffer);
        returnInput(buffer);
        ++count;
    }
    return count;
}

int VCodecV4L2::dequeOutputBuffer() {
    int count = 0;
    if (mConfig->outputMetaData.load() != 0 && !fillBufferDone.empty()) mConfig->refresh_all();
    while (!fillBufferDone.empty()) {
        VLOGD << "FBD:"
              << "fillBufferDone.size(): " << fillBufferDone.size() << ", "
              << "fillBufferDone.empty(): " << 0 << ", " << std::endl;
        auto buffer = fillBufferDone.front();
        fillBufferDone.erase(fillBufferDone.begin());
        returnOutput(buffer);
        ++count;
    }
    return count;
}

void VCodecV4L2::stopPollThread() {
    VLOG_SCOPE();
    pollTasklet.clearTasks();
    if (device) device->PollSetInterrupt();
    pollTasklet.postAndWait("doSync", &VCodecV4L2::doSync, this);
    if (device) device->PollClearInterrupt();
    have_do_poll = false;
}

}  // namespace vcodec::v4l2
