/*
 * Carries an encoder session's buffers from the client into the driver library and back. An input
 * is imported as a library frame and waits in pendingInput until pushOutputBuffer pairs it with a
 * client output and enqueues the two. Both then sit in the in-flight queues, from which the pull
 * methods hand the client buffers back oldest first. The handle of the imported memory is the
 * shared key: one map leads from it to the client buffer, another to the import, and entries are
 * added on the way in and removed on the way out. Two flags, headerDone and pictureSinceHeader,
 * decide when a sequence header has to be produced, also after a flush or a reset.
 */
#include <vcodec/proprietary/VCodecProprietaryEnc.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {
namespace {

// The library records hold a timestamp as two 32-bit halves. For 0x0000000123456789 high gives 1
// and low gives 0x23456789; the output transferBufferRev joins such halves again.
uint32_t high(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t low(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// Whether the session is secure follows from the name alone: the substring "secure" anywhere in it
// is enough. memoryDevice and imports are built from that flag, and members are initialised in the
// order of their declaration, so secure must be declared before both of them, and memoryDevice
// before imports.
VCodecProprietaryEnc::VCodecProprietaryEnc(bool isEncoder_, std::string name)
    : VCodecProprietary(isEncoder_, name),
      secure(name.find("secure") != std::string::npos),
      memoryDevice(std::make_shared<util::MemoryDevice>(secure)),
      imports(secure, memoryDevice) {
    mLogger.setTag("VCodecProprietaryEnc");
}

// A destructor body runs before the members of its class are destroyed, so the tasklet is stopped
// while the maps and imports declared here still exist.
VCodecProprietaryEnc::~VCodecProprietaryEnc() { mTasklet.stop(0); }

// A failure of the common part is returned unchanged and no parameter is sent; a refusal of the
// parameters gives kDriverFailed.
int VCodecProprietaryEnc::initDriver() {
    const int result = VCodecProprietary::initDriver();
    if (result != 0) {
        VLOGE << "initDriver common failed." << std::endl;
        return result;
    }
    // The order matters: values still waiting in the configuration are pushed first so that the
    // start items send them, and the question whether the driver accepted them makes sense only
    // after that sending.
    mConfig->push_all();
    proprietaryConfig->setToDriver(kPhaseDriverInit);
    mConfig->refresh_all();
    // A driver that refuses the session's parameters cannot encode it: the start fails.
    if (!proprietaryConfig->encoderParamsAccepted()) {
        VLOGE << "initDriver: the driver refused the encoder parameters." << std::endl;
        return kDriverFailed;
    }
    return 0;
}

// A new session (after a reset) starts with a new sequence header and imports anew.
int VCodecProprietaryEnc::deinitDriver() {
    // Makes the next pushOutputBuffer call InitHeader again before it encodes a picture, unless
    // headers are prepended to IDR pictures.
    headerDone = false;
    imports.clear();
    return VCodecProprietary::deinitDriver();
}

// Reports the failure but changes no queue or map, so the caller still has to see that the buffers
// it holds get back to the client.
void VCodecProprietaryEnc::encodeError(const char* why) {
    VLOGE << "[FATAL] " << why << std::endl;
    sendEvent(EventInfo::createFatalErrorInfo("EncodeError", FATAL_ERROR_ENCODE));
}

// Imports the memory behind the first plane; the buffer must have at least one, which both callers
// check beforehand. Null means the memory cannot be used, and *offset is then left unwritten.
std::shared_ptr<util::Memory> VCodecProprietaryEnc::importPlane(const Buffer& buffer,
                                                                uint32_t* offset) {
    const Plane& plane = buffer.planes.front();
    // The kind has to be checked before the cast below, because static_cast verifies nothing at
    // run time.
    if (!plane.memory || plane.memory->mtype() != MEMORY_KIND_DMA) return nullptr;
    auto* dma = static_cast<Dma*>(plane.memory.get());
    const int64_t length = plane.memory->length(-1);
    // The offset must lie inside the memory: with a length of 4096, offset 4095 passes and 4096 is
    // refused.
    if (dma->fd < 0 || length <= 0 || plane.offset >= length) return nullptr;
    // The whole memory is imported, not just the part from the plane offset on, so applying the
    // offset is left to the caller.
    auto memory = imports.acquire(dma->fd, length);
    if (!memory) return nullptr;
    *offset = plane.offset;
    return memory;
}

// Fills a library frame from a client input. An input without planes, such as a bare end-of-stream
// marker, skips the import and succeeds with just its timestamp and flags.
bool VCodecProprietaryEnc::transferBuffer(std::shared_ptr<Buffer> buffer,
                                          std::shared_ptr<__VE_ENG_PARAM_FRM_BUF_T> frame) {
    if (!buffer->planes.empty()) {
        uint32_t offset = 0;
        auto memory = importPlane(*buffer, &offset);
        if (!memory) return false;
        // A sub-frame of a batch starts at its plane offset.
        const uint64_t va = reinterpret_cast<uint64_t>(memory->get());
        // A missing address stays 0. Adding the offset regardless would turn a null base with
        // offset 4096 into 4096, which looks like a real address.
        frame->va = va ? va + offset : 0;
        frame->mva = memory->getMva() ? memory->getMva() + offset : 0;
        // What remains after the offset: memory of 10000 bytes with offset 4000 leaves 6000.
        frame->size = static_cast<uint64_t>(static_cast<int64_t>(memory->getSize()) - offset);
        frame->handle = static_cast<uint64_t>(memory->getHandle());
        frame->secureVa = static_cast<uint32_t>(memory->getSecMva());
        frame->handleLow = low(frame->handle);
        frame->memoryDeviceHandle = static_cast<uint32_t>(memoryDevice->getHandle());
        // The map holds a reference to the import while the library uses the frame;
        // transferBufferRev or a flush takes it out.
        inputMemoryMap.emplace(frame->handle, memory);
    }
    frame->timestampHigh = high(buffer->timestamp);
    frame->timestampLow = low(buffer->timestamp);
    frame->flags = (buffer->flags & BUFFER_STATE_EOS) ? uint32_t(VE_ENG_FRM_FLAG_EOS) : 0u;
    VLOGI << "transferBuffer input "
          << "frame: " << frame.get() << ", flags: " << frame->flags
          << ", timestamp: " << frame->timestampHigh << "." << frame->timestampLow
          << ", handle: " << frame->handle << std::endl;
    return true;
}

// Fills a library bitstream record from a client output. Unlike an input, an output without planes
// is refused, since there would be nowhere to write.
bool VCodecProprietaryEnc::transferBuffer(std::shared_ptr<Buffer> buffer,
                                          std::shared_ptr<__VE_ENG_PARAM_BS_BUF_T> bitstream) {
    if (buffer->planes.empty()) return false;
    uint32_t offset = 0;
    auto memory = importPlane(*buffer, &offset);
    // The record takes the start of the memory as its write position, so a plane offset other than
    // 0 is refused. A missing CPU address is acceptable only in a secure session.
    if (!memory || offset != 0 || (memory->get() == nullptr && !secure)) return false;
    bitstream->va = reinterpret_cast<uint64_t>(memory->get());
    bitstream->mva = memory->getMva();
    bitstream->size = static_cast<uint64_t>(static_cast<int64_t>(memory->getSize()));
    bitstream->handle = static_cast<uint64_t>(memory->getHandle());
    bitstream->writeVa = bitstream->va;
    bitstream->filledSize = 0;
    bitstream->timestampHigh = high(buffer->timestamp);
    bitstream->timestampLow = low(buffer->timestamp);
    bitstream->secureVa = static_cast<uint32_t>(memory->getSecMva());
    bitstream->handleLow = low(bitstream->handle);
    bitstream->memoryDeviceHandle = static_cast<uint32_t>(memoryDevice->getHandle());
    outputMemoryMap.emplace(bitstream->handle, memory);
    VLOGI << "transferBuffer output "
          << "bitstream: " << bitstream.get() << ", handle: " << bitstream->handle << std::endl;
    return true;
}

// Takes over all waiting client inputs. The result counts the frames queued for encoding, not the
// inputs consumed: those handed straight back through returnInput are left out.
int VCodecProprietaryEnc::pushInputBuffer() {
    int taken = 0;
    while (!emptyThisBuffer.empty()) {
        auto buffer = emptyThisBuffer.front();
        emptyThisBuffer.erase(emptyThisBuffer.begin());
        auto frame = device->queryInputBuffer();
        if (!transferBuffer(buffer, frame)) {
            // Never hand the library an address it cannot use.
            encodeError("input buffer memory cannot be imported");
            returnInput(buffer);
            continue;
        }
        if (!inputBufferMap.emplace(frame->handle, buffer).second) {
            // Only inputs without a picture share a key (0); a second one would never come back.
            returnInput(buffer);
            continue;
        }
        // Queued only once both maps know the handle, because pullInputBuffer later finds the
        // client buffer through it.
        pendingInput.push_back(frame);
        ++taken;
    }
    VLOGD << "pushInputBuffer"
          << "emptyThisBuffer.size(): " << emptyThisBuffer.size() << ", "
          << "pendingInput.size(): " << pendingInput.size() << ", "
          << "inputBufferMap.size(): " << inputBufferMap.size() << ", " << std::endl;
    return taken;
}

// Pairs waiting frames with client outputs until either runs out. The result counts outputs, which
// can exceed the frames consumed: the first picture of a session without prepended headers takes
// two, one for the header and one for the picture.
int VCodecProprietaryEnc::pushOutputBuffer() {
    int obtained = 0;
    while (!pendingInput.empty()) {
        // An empty answer leaves the frames waiting; the notification brings another pass.
        auto output = requestOutput(0);
        if (!output) {
            VLOGI << "Try to get GetAvailableOutputBuffer fail" << std::endl;
            break;
        }
        auto bitstream = device->queryOutputBuffer();
        if (!transferBuffer(output, bitstream)) {
            encodeError("output buffer memory cannot be imported");
            // The client's buffer goes back empty with the next outputs, never kept.
            if (!output->planes.empty()) output->planes.front().length = 0;
            fillBufferDone.push_back(output);
            break;
        }
        outputBufferMap.emplace(bitstream->handle, output);
        ++obtained;
        // The frame is only looked at here. It leaves the queue after EnqueBuffer has taken it, so
        // the header and draining passes meet the same frame again with a fresh output.
        auto frame = pendingInput.front();
        if (device->getPrependHeaderToIdr()) headerDone = true;
        if (!headerDone) {
            if (!device->InitHeader(frame, bitstream)) encodeError("sequence header failed");
            bitstreamsInFlight.push_back(bitstream);
            headerDone = true;
            pictureSinceHeader = false;
            continue;
        }
        VLOGD << "Before Enque..."
              << "frame: " << frame.get() << ", handle: " << frame->handle
              << ", bitstream: " << bitstream.get() << ", handle: " << bitstream->handle
              << std::endl;
        const int encoded = device->EnqueBuffer(frame, bitstream);
        if (encoded == ProprietaryDevice::kEncodeFailed) encodeError("encode failed");
        // Queued after a failed encode as well, so that pullOutputBuffer still returns the
        // client's output.
        bitstreamsInFlight.push_back(bitstream);
        // The end of the stream drains the library: the frame waits for one more output.
        if (encoded == ProprietaryDevice::kDraining) continue;
        framesInFlight.push_back(frame);
        pendingInput.pop_front();
    }
    return obtained;
}

// Returns the oldest inputs but holds back as many as the library's input delay: with a delay of 2
// and five frames in flight, three are released.
int VCodecProprietaryEnc::pullInputBuffer() {
    // A negative delay is raised to 0 first; cast to size_t it would become a huge number and no
    // input would be released.
    size_t delay = static_cast<size_t>(std::max(0, device->getInputDelay()));
    // Once the end of the stream is through the library it holds no picture any more (a hybrid
    // codec still reads its last one for the final encode).
    if (!framesInFlight.empty() && (framesInFlight.back()->flags & VE_ENG_FRM_FLAG_EOS) &&
        !device->isHybridCodecMeetEOS0() && !device->isHybridCodecMeetEOS1()) {
        delay = 0;
    }
    int released = 0;
    while (framesInFlight.size() > delay) {
        auto frame = framesInFlight.front();
        auto it = inputBufferMap.find(frame->handle);
        if (it == inputBufferMap.end()) break;
        auto buffer = it->second;
        inputBufferMap.erase(it);
        transferBufferRev(frame, buffer);
        emptyBufferDone.push_back(buffer);
        framesInFlight.pop_front();
        ++released;
    }
    return released;
}

void VCodecProprietaryEnc::transferBufferRev(std::shared_ptr<__VE_ENG_PARAM_FRM_BUF_T> frame,
                                             std::shared_ptr<Buffer> buffer) {
    auto it = inputMemoryMap.find(frame->handle);
    // An input without planes was never entered in this map and leaves here with its flags
    // unchanged; pullInputBuffer still returns it to the client.
    if (it == inputMemoryMap.end()) {
        VLOGE << "transferBufferRev input " << frame->handle << " failed" << std::endl;
        return;
    }
    // The import is handed over before the erase, which invalidates the iterator.
    imports.recycle(it->second);
    inputMemoryMap.erase(it);
    buffer->flags = BUFFER_STATE_FILLED;
    VLOGI << "transferBufferRev input "
          << "frame: " << frame.get() << ", handle: " << frame->handle << std::endl;
}

// Returns outputs in the order in which they were enqueued, so the header comes back ahead of the
// pictures that follow it.
int VCodecProprietaryEnc::pullOutputBuffer() {
    int collected = 0;
    while (!bitstreamsInFlight.empty() && !outputBufferMap.empty()) {
        auto bitstream = bitstreamsInFlight.front();
        auto it = outputBufferMap.find(bitstream->handle);
        if (it == outputBufferMap.end()) break;
        auto buffer = it->second;
        outputBufferMap.erase(it);
        transferBufferRev(bitstream, buffer);
        bitstreamsInFlight.pop_front();
        // Read after transferBufferRev, which sets the length and flags. A header, an empty output
        // or the 0xFFFFFFFF mark does not count as a picture, so a flush after nothing else still
        // asks for a new header.
        const uint32_t used = buffer->planes.empty() ? 0 : buffer->planes.front().length;
        if ((buffer->flags & BUFFER_STATE_FILLED) && !(buffer->flags & BUFFER_STATE_CODEC_CONFIG) &&
            used != 0 && used != 0xFFFFFFFFu) {
            pictureSinceHeader = true;
        }
        if (!last_buffer_received && (buffer->flags & BUFFER_STATE_FILLED) &&
            (buffer->flags & BUFFER_STATE_EOS)) {
            VLOGD << "Last buffer" << std::endl;
            last_buffer_received = true;
        }
        fillBufferDone.push_back(buffer);
        ++collected;
    }
    return collected;
}

void VCodecProprietaryEnc::transferBufferRev(std::shared_ptr<__VE_ENG_PARAM_BS_BUF_T> bitstream,
                                             std::shared_ptr<Buffer> buffer) {
    auto it = outputMemoryMap.find(bitstream->handle);
    if (it == outputMemoryMap.end()) {
        VLOGE << "transferBufferRev output " << bitstream->handle << " failed" << std::endl;
        return;
    }
    imports.recycle(it->second);
    outputMemoryMap.erase(it);
    // There is a first plane, because the output transferBuffer refuses buffers without one.
    Plane& plane = buffer->planes.front();
    plane.length = static_cast<uint32_t>(bitstream->filledSize);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // Halves 1 and 0x23456789 give 0x123456789.
    buffer->timestamp = (uint64_t(bitstream->timestampHigh) << 32) | bitstream->timestampLow;
    // With an input delay an empty picture output means "nothing yet", not "nothing at all".
    if (device->getInputDelay() != 0 && plane.length == 0 &&
        !(bitstream->flags & (VE_ENG_BS_FLAG_SEQUENCE_HEADER | VE_ENG_BS_FLAG_EOS))) {
        plane.length = 0xFFFFFFFFu;
    }
    // The flags are built anew, so nothing the client had set on the buffer survives. Several can
    // combine, for example a key frame that also ends the stream.
    uint32_t flags = BUFFER_STATE_FILLED;
    if (bitstream->flags & VE_ENG_BS_FLAG_SEQUENCE_HEADER) flags |= BUFFER_STATE_CODEC_CONFIG;
    if (bitstream->flags & VE_ENG_BS_FLAG_KEY_FRAME) flags |= BUFFER_STATE_KEY_FRAME;
    if (bitstream->flags & VE_ENG_BS_FLAG_EOS) flags |= BUFFER_STATE_EOS;
    buffer->flags = flags;
    VLOGI << "transferBufferRev output "
          << "bitstream: " << bitstream.get() << ", flags: " << bitstream->flags
          << ", timestamp: " << bitstream->timestampHigh << "." << bitstream->timestampLow
          << ", handle: " << bitstream->handle << std::endl;
}

int VCodecProprietaryEnc::flushInputBuffer() {
    if (!device->isHybridCodec()) {
        inputMemoryMap.clear();
    } else {
        // The library may still read the newest picture for its final encode.
        while (inputMemoryMap.size() > 1) {
            auto it = inputMemoryMap.begin();
            VLOGI << "it "
                  << "it->first: " << it->first << ", "
                  << "Frame VA: " << std::hex << "(uint64_t)(it->second)->get(): "
                  << reinterpret_cast<uint64_t>(it->second->get()) << ", " << std::endl;
            inputMemoryMap.erase(it);
        }
    }
    // A flush ends what the kept imports were kept for (a hybrid codec's last one stays in use).
    imports.clear();
    // Drops the library-side records; the client buffers in inputBufferMap are not touched here
    // before the base class runs its own flush.
    pendingInput.clear();
    framesInFlight.clear();
    return VCodecProprietary::flushInputBuffer();
}

int VCodecProprietaryEnc::flushOutputBuffer() {
    // The flush drops the works a header went back with, or the header itself while in flight:
    // the next picture brings a new one, or the stream after the flush could not be decoded.
    if (headerDone && !pictureSinceHeader) {
        VLOGD << "flushOutputBuffer: no picture since the sequence header; a new one follows"
              << std::endl;
        // The next pushOutputBuffer then spends one output on InitHeader before it encodes the
        // waiting frame.
        headerDone = false;
    }
    outputMemoryMap.clear();
    imports.clear();
    bitstreamsInFlight.clear();
    return VCodecProprietary::flushOutputBuffer();
}

}  // namespace vcodec::proprietary
