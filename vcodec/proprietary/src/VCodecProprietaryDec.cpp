// The decoder variant's input side: driver start, sequence header, bitstream records in and out,
// the input flush and the resolution change.
#include <vcodec/proprietary/VCodecProprietaryDec.h>

#include <algorithm>
#include <cstring>

#include <vcodec/ConfigKeys.h>
#include <vcodec/Log.h>

namespace vcodec::proprietary {
namespace {

// The count starts at 0 and is tested before it is raised, so failures 1 to 31 in a row are each
// answered with another try, and failure 32 finds the count at 31 and gives up with
// kPushInitFailed.
constexpr int32_t kHeaderRetries = 31;
constexpr int kLibraryRefused = 2;
// Either flag means that the input just pushed must be pushed again. pushInputBuffer and
// pullInputBuffer both test this mask and have to agree, or an input would be handed back while it
// is still queued.
constexpr uint32_t kKeepInput =
        VD_ENG_RINGBUF_FLAG_DRIVER_STATUS | VD_ENG_RINGBUF_FLAG_RESOLUTION_CHANGE;

// A holder the library writes a pointer to one of its records into.
std::shared_ptr<uint8_t> recordHolder() {
    // The trailing () zeroes the bytes, so a holder the library leaves untouched reads as a null
    // record. The array deleter is needed because a shared_ptr to a single element would otherwise
    // use plain delete on memory from new[].
    return std::shared_ptr<uint8_t>(new uint8_t[sizeof(void*)](), std::default_delete<uint8_t[]>());
}

}  // namespace

// A name that contains "secure", in lower case, switches this on for the engine's lifetime. It is
// settled before the memory device is made, because the device and the later imports of input and
// output memory all take it.
VCodecProprietaryDec::VCodecProprietaryDec(bool isEncoder_, std::string name)
    : VCodecProprietary(isEncoder_, name), secure(name.find("secure") != std::string::npos) {
    memoryDevice = std::make_shared<util::MemoryDevice>(secure);
    mLogger.setTag("VCodecProprietaryD");
}

// Tasks such as handleEosFrame are posted with a raw this and use members of this class, so the
// tasklet is stopped here, before those members are destroyed.
VCodecProprietaryDec::~VCodecProprietaryDec() { mTasklet.stop(0); }

// The common part runs first because the configuration that follows is written to the driver it
// sets up. If it fails, its result goes back unchanged and nothing is pushed.
int VCodecProprietaryDec::initDriver() {
    const int result = VCodecProprietary::initDriver();
    if (result != 0) {
        VLOGE << "initDriver common failed." << std::endl;
        return result;
    }
    mConfig->push_all();
    proprietaryConfig->setToDriver(kPhaseDriverInit);
    refreshValues();
    return 0;
}

// A new session parses its header again, with a fresh count of failures.
int VCodecProprietaryDec::deinitDriver() {
    headerDone = false;
    initHeaderFailCount = 0;
    outputUnavailable = false;
    eosWithData = false;
    independentEosPending = false;
    return VCodecProprietary::deinitDriver();
}

// Takes the first queued input through import, header parsing and enqueueing. It returns 1 once
// the library has taken the input, 0 when nothing was enqueued but the session goes on, and a
// kPush code when the library refused the input or the header failed too often.
int VCodecProprietaryDec::pushInputBuffer() {
    if (emptyThisBuffer.empty()) return 0;
    auto buffer = emptyThisBuffer.front();

    // An end-of-stream without planes has no data to decode, so it skips the import. The client
    // still has to see an end-of-stream output, which independentEos makes once no lent picture
    // buffer is outstanding.
    if ((buffer->flags & BUFFER_STATE_EOS) && buffer->planes.empty()) {
        device->EnqueBuffer(std::shared_ptr<InputBufferTypeDec>());  // the library drains
        emptyThisBuffer.erase(emptyThisBuffer.begin());
        returnInput(buffer);
        independentEosPending = true;
        // With no picture buffer lent out there is no frame to wait for, so the end-of-stream
        // output is requested at once. Otherwise a later pull gets to it when the map has run
        // empty.
        if (outputBufferMap.empty()) pullOutputBuffer();
        return 0;
    }
    // The end-of-stream that comes with data is put on a real frame: pullOutputBuffer sees this
    // mark, drains the library, and displayStep flags the last lent buffer.
    if (buffer->flags & BUFFER_STATE_EOS) eosWithData = true;

    auto ring = device->queryInputBufferDec();
    if (!transferBuffer(buffer, ring)) {
        // Never hand the library an address it cannot use.
        VLOGE << "[FATAL] input buffer memory cannot be imported" << std::endl;
        emptyThisBuffer.erase(emptyThisBuffer.begin());
        sendEvent(EventInfo::createFatalErrorInfo("decoder error", FATAL_ERROR_DECODE));
        returnInput(buffer);
        return 0;
    }
    inputBufferMap.emplace(ring->handle, buffer);

    // After a successful parse control falls through, so the buffer that carried the header is
    // also enqueued for decoding.
    if (!headerDone) {
        int result = 0;
        if (!parseHeader(buffer, ring, &result)) return result;
    }

    mConfig->setValue<unsigned long>(keys::kVdecSwBufLevelIndex,
                                     static_cast<unsigned long>(outputBufferMap.size()), false);

    VLOGD << "emplace input to drvbufIBM " << ring.get() << ", " << ring->va << ", " << ring->mva
          << ", " << ring->size << ", " << ring->handle << std::endl;
    // The handle is already known when a kept input comes round again. The record stored earlier
    // is then the one enqueued, with its flags refreshed, so the map and the library refer to the
    // same object.
    auto stored = drvbufIBM.emplace(ring->handle, ring);
    if (!stored.second) {
        VLOGD << "emplace into drvbufIBM fail, need replace with existed item, handle: "
              << ring->handle << std::endl;
        stored.first->second->flags = ring->flags;
        ring = stored.first->second;
    }

    // transferBuffer has cleared the flags, so any keep or resolution-change bit seen below was
    // set during this call. A failed request for a picture buffer shows up separately, in
    // outputUnavailable.
    const int decoded = device->EnqueBuffer(ring);
    if (decoded == kLibraryRefused) {
        VLOGD << "erase input from drvbufIBM when EnqueBuffer fail " << ring.get() << ", "
              << ring->va << ", " << ring->mva << ", " << ring->size << ", " << ring->handle
              << std::endl;
        // The input waits in the queue alone, so that it comes back once.
        forgetPushedInput(ring->handle);
        return kPushDecodeFailed;
    }
    // An input that met a full output side stays first in the queue and is pushed again later.
    // pullInputBuffer repeats this condition so that such an input isn't also reported as done.
    if (!(ring->flags & kKeepInput) && !outputUnavailable)
        emptyThisBuffer.erase(emptyThisBuffer.begin());
    // The input that revealed the new resolution is still queued at this point, so it is pushed
    // again after the old frames have been flushed.
    if (ring->flags & VD_ENG_RINGBUF_FLAG_RESOLUTION_CHANGE) {
        VLOGI << "get resolution change input ts: " << ring->timestamp << std::endl;
        handleResolutionChange();
    }
    return 1;
}

// Returns true when the push may go on. On false, *result holds what pushInputBuffer must return:
// 0 when the input was dropped and another may be tried, kPushInitFailed when the attempts are
// used up. On true *result is left alone.
bool VCodecProprietaryDec::parseHeader(std::shared_ptr<Buffer> buffer,
                                       std::shared_ptr<InputBufferTypeDec> ring, int* result) {
    bool parsed = device->InitHeader(ring);
    if (parsed) {
        mConfig->push_all();
        proprietaryConfig->setToDriver(kPhaseDriverInit);
        refreshValues();
        // Held in a member, so the callback record outlives this call and is still there when the
        // library asks for a picture buffer. The context carries this, which GetOutputBufferCB
        // casts back.
        frameBufferCallback = std::make_shared<VD_ENG_FRAMEBUF_CALLBACK_T>();
        frameBufferCallback->context = reinterpret_cast<uint64_t>(this);
        frameBufferCallback->function = &VCodecProprietaryDec::GetOutputBufferCB;
        // This pointer shares ownership with frameBufferCallback and merely views it as bytes, the
        // form SetParam takes. Nothing is copied.
        auto record = std::shared_ptr<uint8_t>(
                frameBufferCallback, reinterpret_cast<uint8_t*>(frameBufferCallback.get()));
        // A library that cannot ask for picture buffers decodes nothing: as good as no header.
        parsed = device->SetParam(VD_ENG_SET_TYPE_FRAME_BUFFER_CALLBACK, record);
        if (!parsed) VLOGE << "frame buffer callback refused" << std::endl;
    }
    if (parsed) {
        initHeaderFailCount = 0;
        headerDone = true;
        // Picture properties are known once the header is parsed. They are read back and the
        // cached values refreshed before the event goes out, so a client that reacts to the event
        // finds the new format.
        proprietaryConfig->getFromDriver(kPhaseSequence);
        refreshValues();
        sendEvent(std::make_shared<EventInfo>("Output format changed",
                                              EVENT_TYPE_OUTPUT_FORMAT_CHANGED));
        return true;
    }
    if (initHeaderFailCount >= kHeaderRetries) {
        // The input stays queued alone; the pass gives it back once.
        forgetPushedInput(ring->handle);
        *result = kPushInitFailed;
        return false;
    }
    ++initHeaderFailCount;
    VLOGE << "initHeader failed for " << initHeaderFailCount << " time." << std::endl;
    buffer->flags |= BUFFER_STATE_NO_OUTPUT;
    emptyThisBuffer.erase(emptyThisBuffer.begin());
    // drvbufIBM needs no cleaning here, because pushInputBuffer adds the record to it after this
    // method has returned true.
    inputBufferMap.clear();
    ionIBM.clear();
    returnInput(buffer);
    device->Deinit();
    *result = 0;
    return false;
}

// Undoes the bookkeeping of one push. The three maps share the handle as key: the client's buffer,
// the library's record and the imported memory. Erasing a missing key does nothing, which matters
// after a failed header, when drvbufIBM has no entry yet.
void VCodecProprietaryDec::forgetPushedInput(uint64_t handle) {
    inputBufferMap.erase(handle);
    drvbufIBM.erase(handle);
    ionIBM.erase(handle);
}

// Collects the inputs the library has finished with, until it reports none, gives a null record or
// names a handle that isn't known. The result counts the inputs whose entries were found and
// removed in all three maps.
int VCodecProprietaryDec::pullInputBuffer() {
    int pulled = 0;
    for (;;) {
        auto holder = recordHolder();
        if (!device->GetParam(VD_ENG_GET_TYPE_FREE_INPUT_BUFFER, holder)) break;
        InputBufferTypeDec* returned = nullptr;
        std::memcpy(&returned, holder.get(), sizeof(returned));
        if (!returned) break;
        // Works on a copy, so the handle and flags stay readable after drvbufIBM has let go of its
        // own record below.
        auto ring = std::make_shared<InputBufferTypeDec>(*returned);
        auto it = inputBufferMap.find(ring->handle);
        if (it == inputBufferMap.end()) break;
        auto buffer = it->second;
        inputBufferMap.erase(it);
        transferBufferRev(ring, buffer);
        // An input kept for another push is still first in the queue.
        if (!(ring->flags & kKeepInput) && !outputUnavailable) emptyBufferDone.push_back(buffer);
        // The mark holds back one returned input and is then cleared, so inputs pulled after it in
        // the same loop are reported as done.
        outputUnavailable = false;
        auto record = drvbufIBM.find(ring->handle);
        if (record == drvbufIBM.end()) {
            VLOGE << "search free input in drvbufIBM " << ring->handle << " failed" << std::endl;
            break;
        }
        VLOGD << "erase input from drvbufIBM " << record->second.get() << ", " << record->second->va
              << ", " << record->second->size << ", " << record->second->handle << std::endl;
        drvbufIBM.erase(record);
        auto memory = ionIBM.find(ring->handle);
        if (memory == ionIBM.end()) {
            VLOGE << "search free input in ionIBM " << ring->handle << " failed" << std::endl;
            break;
        }
        VLOGD << "_pull_buf ionIBM.erase: "
              << "searchion->second->get(): " << memory->second->get() << ", "
              << "searchion->second->getMva(): " << memory->second->getMva() << ", "
              << "searchion->second->getHandle(): " << memory->second->getHandle() << ", "
              << std::endl;
        ionIBM.erase(memory);
        ++pulled;
    }
    return pulled;
}

// Fills the library's record from the client's buffer. It returns false when the first plane isn't
// DMA memory, has a negative descriptor or no length, or can't be imported. A buffer without
// planes leaves the address fields alone and sets just the flags.
bool VCodecProprietaryDec::transferBuffer(std::shared_ptr<Buffer> buffer,
                                          std::shared_ptr<InputBufferTypeDec> ring) {
    if (!buffer->planes.empty()) {
        const Plane& plane = buffer->planes.front();
        if (!plane.memory || plane.memory->mtype() != MEMORY_KIND_DMA) return false;
        const int fd = static_cast<Dma*>(plane.memory.get())->fd;
        const int64_t length = plane.memory->length(-1);
        if (fd < 0 || length <= 0) return false;
        auto memory = std::make_shared<util::Memory>(static_cast<int>(length), false, secure, fd,
                                                     memoryDevice);
        if (!memory->isAllocated()) return false;
        const int64_t handle = memory->getHandle();
        // The map keeps the imported memory alive while the library reads from it. If the handle
        // is already there, the earlier import is used and the new one is dropped, so the
        // addresses below belong to the entry that stays.
        auto stored = ionIBM.emplace(static_cast<uint64_t>(handle), memory);
        if (!stored.second) {
            VLOGD << "emplace fail, need replace with existed item, handle: " << handle
                  << std::endl;
            memory = stored.first->second;
        }
        // The library reads no further than the memory reaches.
        uint64_t size = buffer->size;
        // With 5000 bytes claimed and 4096 bytes of memory, size becomes 4096 and end becomes
        // start + 4096, one past the last readable byte.
        if (size > static_cast<uint64_t>(memory->getSize())) {
            VLOGE << "input size " << size << " clamped to its memory " << memory->getSize()
                  << std::endl;
            size = static_cast<uint64_t>(memory->getSize());
        }
        ring->va = reinterpret_cast<uint64_t>(memory->get());
        ring->mva = memory->getMva();
        ring->size = size;
        ring->handle = static_cast<uint64_t>(memory->getHandle());
        ring->start = ring->va;
        ring->end = ring->start + size;
        ring->timestamp = buffer->timestamp;
        ring->secureVa = static_cast<uint32_t>(memory->getSecMva());
        ring->memoryDeviceHandle = static_cast<uint32_t>(memoryDevice->getHandle());
    }
    // Cleared first, so nothing left from an earlier use of the record reaches the library.
    // BUFFER_STATE_NO_OUTPUT travels as the CLIENT flag, and transferBufferRev turns it back.
    ring->flags = 0;
    if (buffer->flags & BUFFER_STATE_EOS) ring->flags |= VD_ENG_RINGBUF_FLAG_EOS;
    if (buffer->flags & BUFFER_STATE_CODEC_CONFIG) ring->flags |= VD_ENG_RINGBUF_FLAG_CODEC_CONFIG;
    if (buffer->flags & BUFFER_STATE_NO_OUTPUT) ring->flags |= VD_ENG_RINGBUF_FLAG_CLIENT;
    VLOGI << "transferBuffer inbuf " << ring->mva << ", " << ring->va << ", " << ring->secureVa
          << ", " << ring->handle << ", " << ring->timestamp << ", " << ring->size << ", "
          << buffer->flags << ", " << ring->flags << std::endl;
    return true;
}

// Rebuilds the flags from the library's record instead of adding to the old ones. A record with
// just the EOS bit gives FILLED and EOS, and other earlier bits are gone.
void VCodecProprietaryDec::transferBufferRev(std::shared_ptr<InputBufferTypeDec> ring,
                                             std::shared_ptr<Buffer> buffer) {
    uint32_t flags = BUFFER_STATE_FILLED;
    if (ring->flags & VD_ENG_RINGBUF_FLAG_CODEC_CONFIG) flags |= BUFFER_STATE_CODEC_CONFIG;
    if (ring->flags & VD_ENG_RINGBUF_FLAG_EOS) flags |= BUFFER_STATE_EOS;
    if (ring->flags & VD_ENG_RINGBUF_FLAG_CLIENT) flags |= BUFFER_STATE_NO_OUTPUT;
    buffer->flags = flags;
    VLOGI << "transferBufferRev inbuf " << ring->mva << ", " << ring->va << ", " << ring->timestamp
          << ", " << ring->size << ", " << ring->flags << ", " << buffer->flags << std::endl;
}

int VCodecProprietaryDec::flushInputBuffer() {
    device->EnqueBuffer(std::shared_ptr<InputBufferTypeDec>());  // the library drains its input
    // Must come before the maps are cleared, because each returned record is matched to its buffer
    // through them.
    const int pulled = pullInputBuffer();
    VLOGI << "flushInputBuffer "
          << "pull_in_result: " << pulled << ", "
          << "ionIBM.size(): " << ionIBM.size() << ", "
          << "drvbufIBM.size(): " << drvbufIBM.size() << ", "
          << "inputBufferMap.size(): " << inputBufferMap.size() << std::endl;
    ionIBM.clear();
    drvbufIBM.clear();
    // An input kept for another push is both queued and in the map: it goes back once, from the
    // queue.
    for (auto it = inputBufferMap.begin(); it != inputBufferMap.end();) {
        const bool queued = std::find(emptyThisBuffer.begin(), emptyThisBuffer.end(), it->second) !=
                            emptyThisBuffer.end();
        it = queued ? inputBufferMap.erase(it) : std::next(it);
    }
    return VCodecProprietary::flushInputBuffer();
}

// Ends the old sequence before the new one is announced: the library drains, the old frames are
// collected and sent to the client, and the format event follows, so the client doesn't apply the
// new format to old frames.
void VCodecProprietaryDec::handleResolutionChange() {
    device->EnqueBuffer(std::shared_ptr<InputBufferTypeDec>());
    flushOutputBuffer();
    dequeOutputBuffer();
    proprietaryConfig->getFromDriver(kPhaseSequence);
    refreshValues();
    sendEvent(
            std::make_shared<EventInfo>("Output format changed", EVENT_TYPE_OUTPUT_FORMAT_CHANGED));
}

}  // namespace vcodec::proprietary
