// The decoder variant's output side: picture buffers lent on the library's demand, frames shown
// and released, and the end-of-stream output.
#include <vcodec/proprietary/VCodecProprietaryDec.h>

#include <chrono>
#include <cstring>

#include <vcodec/Log.h>
#include <vcodec/util/ThreadCheck.h>

namespace vcodec::proprietary {
namespace {

// Attempts count from 1, so the thirtieth without a usable buffer gives up. Parked buffers use up
// attempts as well: after 5 of them, 25 empty answers in a row end the search.
constexpr int kOutputAttempts = 30;
constexpr int kClientGone = 22;  // the client's buffer queue is gone: asking again is useless
// Goes with the one request that also carries a notification. The other requests in this file pass
// 0 and an empty function.
constexpr uint32_t kEosRequestSize = 1000;
// How long Destroy waits for a client to free a buffer for an owed end-of-stream output.
constexpr auto kOwedOutputWait = std::chrono::seconds(2);

std::shared_ptr<uint8_t> recordHolder() {
    return std::shared_ptr<uint8_t>(new uint8_t[sizeof(void*)](), std::default_delete<uint8_t[]>());
}

// The library's record behind |holder|, copied; null when it gave none.
template <typename Record>
std::shared_ptr<Record> copyOf(const std::shared_ptr<uint8_t>& holder) {
    // Stays null if the holder was never written. The pointer is copied out with memcpy because
    // the holder is a plain byte array, which must not be read through a pointer of another type.
    Record* record = nullptr;
    std::memcpy(&record, holder.get(), sizeof(record));
    return record ? std::make_shared<Record>(*record) : nullptr;
}

}  // namespace

// The library calls this when it needs a picture buffer; parseHeader registered it with the engine
// as context. Failure is told by a null *out, as the return value is 0 either way.
int VCodecProprietaryDec::GetOutputBufferCB(unsigned long context, __VD_ENG_FRAMEBUF_T** out,
                                            uint32_t, char, void*) {
    auto* self = reinterpret_cast<VCodecProprietaryDec*>(context);
    auto frame = self->getAvailableOutputBuffer();
    if (out) *out = frame.get();  // kept alive by drvbufOBM
    return 0;
}

// Asks the client until it offers a buffer the library can use. An empty answer is retried up to
// the limit, a buffer the library still holds is parked, and a usable one is registered and lent.
// Returning null also marks the output side as unavailable, which keeps the current input queued.
std::shared_ptr<OutputBufferTypeDec> VCodecProprietaryDec::getAvailableOutputBuffer() {
    int attempt = 1;
    int error = 0;
    for (;;) {
        VLOGI << "GetAvailableOutputBuffer+ " << attempt << std::endl;
        std::shared_ptr<Buffer> buffer;
        // Without a callback the buffer stays null and the error 0, so the loop runs through its
        // attempts and ends like any other failure.
        if (mCallback && mCallback->getAvailableOutputBuffer) {
            buffer = mCallback->getAvailableOutputBuffer(std::function<void()>(), 0, error);
        }
        auto frame = buffer && !OutputBufferReferenced(buffer) ? device->queryOutputBufferDec()
                                                               : nullptr;
        if (frame && !transferBuffer(buffer, frame)) {
            // Memory the library cannot use goes straight back, unused.
            VLOGE << "output buffer memory cannot be imported" << std::endl;
            buffer->flags = 0;
            returnOutput(buffer);
            // Dropping the reference sends this case into the branch below, so unusable memory
            // counts as an attempt without a buffer.
            buffer.reset();
        }
        if (!buffer) {
            VLOGI << "Try to get GetAvailableOutputBuffer fail err:" << error << std::endl;
            if (error != kClientGone && attempt < kOutputAttempts) {
                ++attempt;
                continue;
            }
            VLOGE << "BQ disconnect or rety timeout, return null to release process thread"
                  << std::endl;
            // pushInputBuffer reads this after enqueueing and pullInputBuffer when the input
            // returns. Both then leave the input in the queue for another push.
            outputUnavailable = true;
            return nullptr;
        }
        if (!frame) {
            // The library still holds this graphic buffer.
            VLOGI << "find output with same handle in ionOBM h: " << buffer->clientId
                  << " pa: " << ionOBM[buffer->clientId]->getMva() << std::endl;
            buffer->flags = 0;
            // Held back instead of returned at once, since the client could otherwise offer the
            // same buffer again on the next request.
            referencedOutputs.push_back(buffer);
            ++attempt;
            continue;
        }
        outputUnavailable = false;
        returnReferencedOutputs();
        // Two records with different lifetimes: outputBufferMap holds the client's buffer until
        // its frame is displayed, while drvbufOBM keeps the library's record alive until the
        // library frees it.
        outputBufferMap.emplace(frame->handle, buffer);
        drvbufOBM.emplace(frame->handle, frame);
        return frame;
    }
}

// Parked buffers go back with flags 0, so the client doesn't take them for filled ones. This runs
// once a usable buffer has been found, and on a flush.
void VCodecProprietaryDec::returnReferencedOutputs() {
    for (auto& parked : referencedOutputs) {
        VLOGI << "return reference output buffer "
              << "(*it)->timestamp: " << parked->timestamp << ", " << std::endl;
        parked->flags = 0;
        returnOutput(parked);
    }
    referencedOutputs.clear();
}

// An ionOBM entry lasts from the import until releaseStep or a flush. A buffer the client has
// already shown and offers again is therefore still found here while the library uses its picture.
bool VCodecProprietaryDec::OutputBufferReferenced(std::shared_ptr<Buffer> buffer) {
    return ionOBM.count(buffer->clientId) != 0;
}

// Imports the client's memory and fills the library's record, with the same checks as for input.
// Nothing is stored in the maps until the import has succeeded, so a false result leaves nothing
// to undo.
bool VCodecProprietaryDec::transferBuffer(std::shared_ptr<Buffer> buffer,
                                          std::shared_ptr<OutputBufferTypeDec> frame) {
    if (buffer->planes.empty()) return false;
    const Plane& plane = buffer->planes.front();
    if (!plane.memory || plane.memory->mtype() != MEMORY_KIND_DMA) return false;
    const int fd = static_cast<Dma*>(plane.memory.get())->fd;
    const int64_t length = plane.memory->length(-1);
    if (fd < 0 || length <= 0) return false;
    auto memory = std::make_shared<util::Memory>(static_cast<int>(length), false, secure, fd,
                                                 memoryDevice);
    if (!memory->isAllocated()) return false;
    frame->va = reinterpret_cast<uint64_t>(memory->get());
    frame->mva = memory->getMva();
    frame->size = static_cast<uint64_t>(static_cast<int64_t>(memory->getSize()));
    frame->handle = static_cast<uint64_t>(memory->getHandle());
    frame->timestamp = 0;
    frame->secureVa = static_cast<uint32_t>(memory->getSecMva());
    // The library knows a frame by its handle, the client by its id, so two maps are needed. With
    // id 7 and handle 40, ionOBM[7] holds the memory and drvbufMapper[40] gives 7, which is how
    // releaseStep finds its way back.
    ionOBM.emplace(buffer->clientId, memory);
    drvbufMapper.emplace(frame->handle, buffer->clientId);
    VLOGI << "transferBuffer outbuf " << frame->mva << ", " << frame->va << ", " << frame->handle
          << ", " << frame->secureVa << ", " << frame->size << std::endl;
    return true;
}

void VCodecProprietaryDec::transferBufferRev(std::shared_ptr<OutputBufferTypeDec> frame,
                                             std::shared_ptr<Buffer> buffer) {
    if (!buffer->planes.empty()) buffer->planes.front().length = static_cast<uint32_t>(frame->size);
    buffer->timestamp = frame->timestamp;
    // Overwrites all earlier flags, so an end-of-stream mark has to be added after this call, as
    // displayStep does.
    buffer->flags = BUFFER_STATE_FILLED;
    VLOGI << "transferBufferRev outbuf " << frame->mva << ", " << frame->va << ", " << frame->handle
          << ", " << frame->size << ", " << frame->timestamp << ", " << frame->status << std::endl;
}

// Frames to display are taken before frames to free, because releaseStep treats a freed frame that
// is still in outputBufferMap as never shown and returns its buffer empty.
int VCodecProprietaryDec::pullOutputBuffer() {
    int shown = 0;
    while (displayStep()) ++shown;
    while (releaseStep()) {
    }
    // Flushing the input makes the library drain, so more frames can appear and both loops run
    // again. The mark is cleared after that round, because displayStep needs it to put the
    // end-of-stream flag on the last buffer.
    if (eosWithData) {
        flushInputBuffer();  // the library gives up what it still holds
        while (displayStep()) {
        }
        while (releaseStep()) {
        }
        eosWithData = false;
    }
    return shown;
}

// Both steps call this first. True lets them go on: frames are still lent, nothing is pending, or
// the end-of-stream output has just been delivered. False means the client had no free buffer and
// the output now waits for its notification.
bool VCodecProprietaryDec::independentEos() {
    if (!outputBufferMap.empty() || !independentEosPending) return true;
    // Cleared before the request, so later steps don't ask for a second buffer while the first
    // request is still unanswered.
    independentEosPending = false;
    // Owed from before the request: a Destroy that follows the client's refusal waits for it.
    setEosOwed(true);
    std::shared_ptr<Buffer> buffer;
    if (mCallback && mCallback->getAvailableOutputBuffer) {
        // The client may notify long after the request. The weak reference doesn't keep the engine
        // alive, and a notification that arrives after its end does nothing.
        std::weak_ptr<VCodecProprietary> weak = weak_from_this();
        auto notify = [weak]() {
            if (auto self = weak.lock())
                std::static_pointer_cast<VCodecProprietaryDec>(self)->postHandleEosFrame();
        };
        int error = 0;
        buffer = mCallback->getAvailableOutputBuffer(notify, kEosRequestSize, error);
    }
    if (buffer) {
        dequeOutputBuffer();  // the frames already waiting come first
        deliverEosBuffer(buffer);
        setEosOwed(false);
        return true;
    }
    VLOGI << "Try to get GetAvailableOutputBuffer for Eos fail, waiting for callback" << std::endl;
    return false;
}

void VCodecProprietaryDec::setEosOwed(bool owed) {
    {
        std::lock_guard<std::mutex> guard(mEosLock);
        mEosOwed = owed;
    }
    // Waiters are woken when the debt is settled, not when it is made. The lock is already
    // released here, so a woken thread can take it straight away.
    if (!owed) mEosDelivered.notify_all();
}

// The end-of-stream output is an empty buffer: length 0, timestamp 0, and the filled and
// end-of-stream bits added to whatever flags it came with.
void VCodecProprietaryDec::deliverEosBuffer(std::shared_ptr<Buffer> buffer) {
    buffer->timestamp = 0;
    buffer->flags |= BUFFER_STATE_FILLED | BUFFER_STATE_EOS;
    if (!buffer->planes.empty()) buffer->planes.front().length = 0;
    returnOutput(buffer);
    VLOGI << "independent_eos NotifyOutputBufferReady" << std::endl;
}

// Takes one decoded frame from the library and hands its buffer on; false ends the caller's loop.
// drvbufOBM, ionOBM and drvbufMapper keep their entries, because the library may still use the
// picture until it reports the frame as free.
bool VCodecProprietaryDec::displayStep() {
    if (!independentEos()) return false;
    auto holder = recordHolder();
    if (!device->GetParam(VD_ENG_GET_TYPE_DISPLAY_FRAME, holder)) return false;
    auto frame = copyOf<OutputBufferTypeDec>(holder);
    if (!frame) return false;
    auto it = outputBufferMap.find(frame->handle);
    if (it == outputBufferMap.end()) return false;
    auto buffer = it->second;
    outputBufferMap.erase(it);
    transferBufferRev(frame, buffer);
    // This buffer has just been removed, so an empty map means it was the last one lent. With
    // three buffers out, the first two leave the map non-empty and the third gets the mark.
    if (eosWithData && outputBufferMap.empty()) {
        buffer->flags |= BUFFER_STATE_FILLED | BUFFER_STATE_EOS;
        VLOGI << "EOS attach to buffer "
              << "sbuf->timestamp: " << buffer->timestamp << ", "
              << "sbuf->state: " << buffer->flags << ", " << std::endl;
    }
    if (!last_buffer_received && (buffer->flags & BUFFER_STATE_FILLED) &&
        (buffer->flags & BUFFER_STATE_EOS)) {
        VLOGD << "Last buffer" << std::endl;
        last_buffer_received = true;
    }
    // A frame that is damaged or not meant to be seen goes straight back with flags 0. The others
    // wait in fillBufferDone.
    if (frame->status & (VD_ENG_FRAMEBUF_STATUS_NOT_SHOWN | VD_ENG_FRAMEBUF_STATUS_ERROR)) {
        VLOGI << "buffer not shown " << frame->status << std::endl;
        buffer->flags = 0;
        returnOutput(buffer);
    } else {
        fillBufferDone.push_back(buffer);
    }
    return true;
}

// Takes one frame the library no longer needs and removes its entries from all maps, following
// handle to client id to memory. After that OutputBufferReferenced is false for the buffer and it
// can be lent again.
bool VCodecProprietaryDec::releaseStep() {
    if (!independentEos()) return false;
    auto holder = recordHolder();
    if (!device->GetParam(VD_ENG_GET_TYPE_FREE_FRAME, holder)) return false;
    auto frame = copyOf<OutputBufferTypeDec>(holder);
    if (!frame) return false;
    auto lent = outputBufferMap.find(frame->handle);
    // The frame was freed without being displayed, so its buffer is still counted as lent. It is
    // returned empty here, or the map would never run empty and the end-of-stream output would
    // never come.
    if (lent != outputBufferMap.end()) {
        VLOGI << "buffer is put to free before put to disp " << frame->timestamp << std::endl;
        auto buffer = lent->second;
        outputBufferMap.erase(lent);
        buffer->flags = 0;
        returnOutput(buffer);
    }
    if (drvbufOBM.erase(frame->handle) == 0) {
        VLOGE << "search free output in drvbufOBM " << frame->handle << " failed" << std::endl;
        return false;
    }
    auto mapped = drvbufMapper.find(frame->handle);
    if (mapped == drvbufMapper.end()) {
        VLOGE << "search id in drvbufMapper " << frame->handle << " failed" << std::endl;
        return false;
    }
    const uint64_t id = mapped->second;
    drvbufMapper.erase(mapped);
    if (ionOBM.erase(id) == 0) {
        VLOGE << "search free output in ionOBM "
              << "sbuf_id: " << id << " failed" << std::endl;
        return false;
    }
    return true;
}

// Parked buffers go back too: after a flush or reset nothing may stay with the engine.
int VCodecProprietaryDec::flushOutputBuffer() {
    // The pull matches frames through the maps, so they may be cleared only afterwards.
    const int pulled = pullOutputBuffer();
    VLOGI << "flushOutputBuffer "
          << "pull_out_result: " << pulled << ", "
          << "ionOBM.size(): " << ionOBM.size() << ", "
          << "drvbufOBM.size(): " << drvbufOBM.size() << ", "
          << "outputBufferMap.size(): " << outputBufferMap.size() << std::endl;
    ionOBM.clear();
    drvbufOBM.clear();
    drvbufMapper.clear();
    returnReferencedOutputs();
    return VCodecProprietary::flushOutputBuffer();
}

bool VCodecProprietaryDec::postHandleEosFrame() {
    VLOGI << "postHandleEosFrame task to processThread" << std::endl;
    // The client's notification can arrive on another thread. Posting moves the work to the
    // tasklet, where handleEosFrame checks that it runs.
    return mTasklet.post("handleEosFrame", &VCodecProprietaryDec::handleEosFrame, this);
}

// Second and last attempt at the owed output, made after the client's notification. This request
// carries no notification of its own.
void VCodecProprietaryDec::handleEosFrame() {
    VCODEC_CHECK_ON(mTasklet);
    {
        // Only an owed end-of-stream output is made; any other notification is ignored.
        std::lock_guard<std::mutex> guard(mEosLock);
        // The guard's scope ends before the client is asked, because setEosOwed below takes the
        // same mutex, which can't be locked twice by one thread.
        if (!mEosOwed) return;
    }
    VLOGI << "handleEosFrame unlock mDestroyLock" << std::endl;
    std::shared_ptr<Buffer> buffer;
    if (mCallback && mCallback->getAvailableOutputBuffer) {
        int error = 0;
        buffer = mCallback->getAvailableOutputBuffer(std::function<void()>(), 0, error);
    }
    if (buffer) {
        dequeOutputBuffer();
        deliverEosBuffer(buffer);
    } else {
        VLOGI << "Try to get GetAvailableOutputBuffer for Eos fail" << std::endl;
    }
    // The debt is cleared even when no buffer came, so a waiting Destroy goes on at once instead
    // of using up its whole wait.
    setEosOwed(false);
}

// Returns at once when nothing is owed. Otherwise it blocks until setEosOwed(false) or for two
// seconds at most, and the predicate guards against wake-ups without cause.
void VCodecProprietaryDec::waitForOwedOutput() {
    std::unique_lock<std::mutex> lock(mEosLock);
    if (!mEosDelivered.wait_for(lock, kOwedOutputWait, [this] { return !mEosOwed; })) {
        VLOGE << "no free buffer for the owed end-of-stream output; destroying anyway" << std::endl;
    }
}

}  // namespace vcodec::proprietary
