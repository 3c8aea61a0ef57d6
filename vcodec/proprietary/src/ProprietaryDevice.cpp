/*
 * Wraps a codec library loaded at run time behind one class that serves either an encoder or a
 * decoder. DeviceOpen resolves eight entry points and creates the handle, Init starts a session,
 * EnqueBuffer feeds it, and Deinit and DeviceClose undo those steps. On the encoder side, most of
 * the state exists to end a stream properly: hybrid codecs run one picture behind and finish
 * through two flags, while codecs with an input delay keep a queue of timestamps still owed. A
 * recursive mutex guards this state, since locked methods call one another.
 */
#include <vcodec/proprietary/ProprietaryDevice.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <devpath/DevicePath.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {
namespace {

// The position in these tables ties a symbol to its check text and to its slot in openEntryPoints,
// so all of them must keep the same order. The decoder's eVdEngDecodeEx sits at index 5 and thus
// lands in the slot named encode.
const char* const kEncoderSymbols[8] = {
        "eVeEngQueryCapability", "eVeEngCreate", "eVeEngRelease",  "eVeEngInit",
        "eVeEngDeInit",          "eVeEngEncode", "eVeEngGetParam", "eVeEngSetParam"};
const char* const kEncoderChecks[8] = {
        "nullptr != interfaces.querycapability_enc", "nullptr != interfaces.create_enc",
        "nullptr != interfaces.release_enc",         "nullptr != interfaces.init_enc",
        "nullptr != interfaces.deinit_enc",          "nullptr != interfaces.encode",
        "nullptr != interfaces.getParam_enc",        "nullptr != interfaces.setParam_enc"};
const char* const kDecoderSymbols[8] = {
        "eVdEngQueryCapability", "eVdEngCreate",   "eVdEngRelease",  "eVdEngInit",
        "eVdEngDeInit",          "eVdEngDecodeEx", "eVdEngGetParam", "eVdEngSetParam"};
const char* const kDecoderChecks[8] = {
        "nullptr != interfaces.querycapability_dec", "nullptr != interfaces.create_dec",
        "nullptr != interfaces.release_dec",         "nullptr != interfaces.init_dec",
        "nullptr != interfaces.deinit_dec",          "nullptr != interfaces.decode",
        "nullptr != interfaces.getParam_dec",        "nullptr != interfaces.setParam_dec"};

// dlsym hands back a void pointer, which has to be cast to the right function type before the
// call. Nothing checks that F matches the symbol, so the caller must pair them correctly.
template <typename F>
F as(void* symbol) {
    return reinterpret_cast<F>(symbol);
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
uint64_t timestampOf(const InputBufferTypeEnc& frame) {
    return (uint64_t(frame.timestampHigh) << 32) | frame.timestampLow;
}

void setTimestamp(OutputBufferTypeEnc& bitstream, uint64_t timestamp) {
    bitstream.timestampHigh = static_cast<uint32_t>(timestamp >> 32);
    bitstream.timestampLow = static_cast<uint32_t>(timestamp);
}

}  // namespace

// Loads the library but creates no driver handle; that waits for DeviceOpen. A failed load is
// noticed there through isOpen.
ProprietaryDevice::ProprietaryDevice(uint64_t videoFormat, bool isEncoder, const char* libraryPath)
    : mIsEncoder(isEncoder), mVideoFormat(videoFormat) {
    mLogger.setTag("ProprietaryDevice");
    mDll = std::make_shared<Dll>(kyn::DevicePath(libraryPath).c_str(), RTLD_LAZY);
}

// The handle must be released while the library is still loaded, because the release function
// lives inside it. Hence the close comes before mDll is dropped.
ProprietaryDevice::~ProprietaryDevice() {
    if (mHandle) DeviceClose();
    mSavedFrame.reset();
    mDll.reset();
}

bool ProprietaryDevice::DeviceOpen() {
    VLOG_SCOPE();
    return mIsEncoder ? DeviceOpenEncoder() : DeviceOpenDecoder();
}

bool ProprietaryDevice::DeviceClose() {
    VLOG_SCOPE();
    return mIsEncoder ? DeviceCloseEncoder() : DeviceCloseDecoder();
}

// Fills the slots in table order, then creates the driver handle. All eight lookups are tried
// before anything is reported, and the first missing one in table order fails the open. No handle
// is created unless every slot is filled.
bool ProprietaryDevice::openEntryPoints(const char* const names[8], const char* const checks[8]) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    void** slots[8] = {&mInterfaces.querycapability, &mInterfaces.create,
                       &mInterfaces.release,         &mInterfaces.init,
                       &mInterfaces.deinit,          &mInterfaces.encode,
                       &mInterfaces.getParam,        &mInterfaces.setParam};
    std::string reasons[8];
    for (int i = 0; i < 8; ++i) {
        *slots[i] = nullptr;
        // With no library the remaining work is skipped, but the slot has already been set to
        // null, so the check below fails on index 0.
        if (!mDll->isOpen()) continue;
        // Clears any older loader error, so that the text read after a failed lookup belongs to
        // this symbol.
        dlerror();
        *slots[i] = dlsym(mDll->handle(), names[i]);
        if (!*slots[i]) {
            const char* reason = dlerror();
            // The text is copied because a later dlerror call may overwrite or free the loader's
            // own string.
            reasons[i] = reason ? reason : "";
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (*slots[i]) continue;
        // Without the library there is no loader text; the open has already said why.
        VLOGE << "[FATAL] " << checks[i] << " FALSE : " << reasons[i] << std::endl;
        return false;
    }
    const uint32_t format = static_cast<uint32_t>(mVideoFormat);
    if (mIsEncoder) {
        as<eVeEngCreate_t>(mInterfaces.create)(&mHandle, format);
    } else {
        as<eVdEngCreate_t>(mInterfaces.create)(&mHandle, format);
    }
    // Success is judged by the handle that create wrote, not by its return value.
    if (!mHandle) {
        VLOGE << "[FATAL] driver create failed." << std::endl;
        return false;
    }
    VLOGE << "[INFO] driver create done."
          << "handle: " << mHandle << ", " << std::endl;
    return true;
}

bool ProprietaryDevice::DeviceOpenEncoder() {
    VLOG_SCOPE();
    return openEntryPoints(kEncoderSymbols, kEncoderChecks);
}

bool ProprietaryDevice::DeviceOpenDecoder() {
    VLOG_SCOPE();
    return openEntryPoints(kDecoderSymbols, kDecoderChecks);
}

// Separate from the decoder's close because the encoder's release also takes the video format.
// Zeroing the handle makes a second close harmless and turns later parameter and encode calls into
// early returns.
bool ProprietaryDevice::DeviceCloseEncoder() {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mHandle && mInterfaces.release) {
        as<eVeEngRelease_t>(mInterfaces.release)(mHandle, static_cast<uint32_t>(mVideoFormat));
    }
    mHandle = 0;
    return true;
}

bool ProprietaryDevice::DeviceCloseDecoder() {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mHandle && mInterfaces.release) as<eVdEngRelease_t>(mInterfaces.release)(mHandle);
    mHandle = 0;
    return true;
}

// Starts a session on a handle that DeviceOpen has created. Only the encoder calls the library's
// init here; the decoder's init needs stream data and is made by the InitHeader overload that
// takes a ring buffer. A refused thread id does not fail the call.
bool ProprietaryDevice::Init() {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mHandle) return false;
    // A new session never inherits the last one's end-of-stream state.
    clearSessionState();
    if (mIsEncoder) {
        if (as<eVeEngInit_t>(mInterfaces.init)(mHandle) != 0) {
            VLOGE << "[FATAL] codec init failed." << std::endl;
            return false;
        }
    }
    auto tid = std::shared_ptr<uint8_t>(new uint8_t[4], std::default_delete<uint8_t[]>());
    // This is the id of the thread calling Init, cut to its low 16 bits: 70000 becomes 4464.
    const uint32_t id = static_cast<uint32_t>(gettid()) & 0xFFFF;
    std::memcpy(tid.get(), &id, sizeof(id));
    VLOGD << "set vcodec_tids: " << id << std::endl;
    if (mIsEncoder) {
        SetParam(VE_ENG_SET_TYPE_THREAD_ID, tid);
    } else {
        SetParam(VD_ENG_SET_TYPE_THREAD_ID, tid);
    }
    return true;
}

// Ends the session but keeps the handle, so DeviceClose is still needed. Without a handle there is
// nothing to end and the result is true. The session state is cleared even if the library's deinit
// then fails.
bool ProprietaryDevice::Deinit() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mHandle) return true;
    clearSessionState();
    const int ret = mIsEncoder ? as<eVeEngDeInit_t>(mInterfaces.deinit)(mHandle)
                               : as<eVdEngDeInit_t>(mInterfaces.deinit)(mHandle);
    if (ret != 0) {
        VLOGE << "[FATAL] codec deinit failed." << std::endl;
        return false;
    }
    return true;
}

// Takes no lock of its own; Init and Deinit call it with mLock held. A leftover timestamp or drain
// frame would be matched against pictures of the next session.
void ProprietaryDevice::clearSessionState() {
    mHybridMeetEOS0 = false;
    mHybridMeetEOS1 = false;
    mSavedFrame.reset();
    mLastTimestamp = 0;
    mOwedTimestamps.clear();
    mDrainFrame.reset();
}

bool ProprietaryDevice::QueryCapability(uint64_t format, Capability& capability) {
    VLOG_SCOPE();
    return mIsEncoder ? QueryCapabilityEncoder(format, capability)
                      : QueryCapabilityDecoder(format, capability);
}

bool ProprietaryDevice::QueryCapabilityEncoder(uint64_t format, Capability& capability) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // The same record serves as request and reply, so the format goes in and the limits come back
    // in place.
    VE_ENG_QUERY_CAP_T query{};
    query.videoFormat = static_cast<uint32_t>(format);
    if (!mInterfaces.querycapability ||
        as<eVeEngQueryCapability_t>(mInterfaces.querycapability)(1, &query, &query) != 0) {
        VLOGE << "[FATAL] encoder query cap failed." << std::endl;
        return false;
    }
    capability.videoFormat = query.videoFormat;
    capability.maxWidth = query.maxWidth;
    capability.maxHeight = query.maxHeight;
    capability.minWidth = query.minWidth;
    capability.minHeight = query.minHeight;
    capability.widthAlign = query.widthAlign;
    capability.heightAlign = query.heightAlign;
    capability.profileMask = query.profileMask;
    capability.highestLevel = query.highestLevel;
    return true;
}

bool ProprietaryDevice::QueryCapabilityDecoder(uint64_t format, Capability& capability) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    VD_ENG_QUERY_CAP_REQ_T request{};
    VD_ENG_QUERY_CAP_T reply{};
    request.videoFormat = static_cast<uint32_t>(format);
    // Until the decoder's InitHeader has parsed a sequence the picture size is unknown, and the
    // query goes out with 176x144. Both dimensions must be non-zero for the real size to be used.
    const bool known = mSequenceInfo.pictureWidth && mSequenceInfo.pictureHeight;
    request.width = known ? mSequenceInfo.pictureWidth : 176;
    request.height = known ? mSequenceInfo.pictureHeight : 144;
    if (!mInterfaces.querycapability ||
        as<eVdEngQueryCapability_t>(mInterfaces.querycapability)(1, &request, &reply) != 0) {
        VLOGE << "[FATAL] decoder query cap failed." << std::endl;
        return false;
    }
    capability.videoFormat = reply.videoFormat;
    capability.maxWidth = reply.maxWidth;
    capability.maxHeight = reply.maxHeight;
    // The minimum size is fixed here at 16x16; unlike the encoder's, it is not taken from the
    // reply.
    capability.minWidth = 16;
    capability.minHeight = 16;
    capability.widthAlign = reply.widthAlign;
    capability.heightAlign = reply.heightAlign;
    capability.profileMask = reply.profileMask;
    capability.highestLevel = reply.highestLevel;
    capability.outputFormat = reply.outputFormat;
    capability.outputFormatQuery = reply.outputFormatQuery;
    return true;
}

// Queries the library and caches the answer for GetCapability. The result is never null: on
// failure it is all zeros, and those zeros replace the cached copy too, so callers have to look at
// the fields. The zeroing also covers fields a query leaves alone, such as outputFormat for an
// encoder.
std::shared_ptr<ProprietaryDevice::Capability> ProprietaryDevice::getFrameSizeEnum(
        uint64_t format) {
    auto capability = std::make_shared<Capability>();
    std::memset(capability.get(), 0, sizeof(Capability));
    if (!QueryCapability(format, *capability)) {
        VLOGE << "Query Capability failed: "
              << "pix_fmt: " << format << ", " << std::endl;
    }
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mCapability = *capability;
    return capability;
}

std::shared_ptr<ProprietaryDevice::Capability> ProprietaryDevice::GetCapability() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Returns a fresh copy, so the caller can keep or change it without touching the cached one.
    return std::make_shared<Capability>(mCapability);
}

// Lists the input formats first and the output formats after them. An encoder asked for both gives
// 2 + 4 = 6 entries, a decoder 7 + 3 = 10; asking for neither gives an empty list, not null.
std::shared_ptr<std::vector<uint64_t>> ProprietaryDevice::getFormatEnum(bool input, bool output) {
    // Driver pixel-format codes on the picture side, driver video formats on the coded side.
    static const std::vector<uint64_t> kEncoderInputs{3, 5};
    static const std::vector<uint64_t> kEncoderOutputs{
            VE_ENG_VIDEO_FORMAT_MPEG4, VE_ENG_VIDEO_FORMAT_H263, VE_ENG_VIDEO_FORMAT_H264,
            VE_ENG_VIDEO_FORMAT_HEVC};
    static const std::vector<uint64_t> kDecoderInputs{
            VD_ENG_VIDEO_FORMAT_MPEG4, VD_ENG_VIDEO_FORMAT_H263,  VD_ENG_VIDEO_FORMAT_H264,
            VD_ENG_VIDEO_FORMAT_HEVC,  VD_ENG_VIDEO_FORMAT_MPEG2, VD_ENG_VIDEO_FORMAT_VP8,
            VD_ENG_VIDEO_FORMAT_VP9};
    static const std::vector<uint64_t> kDecoderOutputs{5, 4, 2};
    const auto& inputs = mIsEncoder ? kEncoderInputs : kDecoderInputs;
    const auto& outputs = mIsEncoder ? kEncoderOutputs : kDecoderOutputs;
    // Sized once and filled in place: growing the vector by range inserts trips a false
    // out-of-bounds warning of the optimiser.
    auto formats = std::make_shared<std::vector<uint64_t>>((input ? inputs.size() : 0) +
                                                           (output ? outputs.size() : 0));
    auto next = formats->begin();
    // std::copy returns the position after the last element written, which is where the output
    // formats start.
    if (input) next = std::copy(inputs.begin(), inputs.end(), next);
    if (output) std::copy(outputs.begin(), outputs.end(), next);
    return formats;
}

// Common end of the SetParam overloads. It fails without a handle or entry point, and otherwise
// reports whether the library returned 0. The value's size is not passed on, so the caller must
// supply a buffer large enough for the type.
bool ProprietaryDevice::setParamRaw(uint32_t type, uint8_t* value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    VLOGD << std::hex << "handle: " << mHandle << ", "
          << "index: " << type << ", " << std::endl;
    if (!mHandle || !mInterfaces.setParam) return false;
    uint32_t unused = 0;
    return as<eVeEngSetParam_t>(mInterfaces.setParam)(mHandle, type, value, &unused) == 0;
}

bool ProprietaryDevice::getParamRaw(uint32_t type, uint8_t* value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    VLOGD << std::hex << "handle: " << mHandle << ", "
          << "index: " << type << ", " << std::endl;
    if (!mHandle || !mInterfaces.getParam) return false;
    uint32_t unused = 0;
    // The value is the last argument here, whereas setParam takes it third; the placeholder moves
    // accordingly.
    return as<eVeEngGetParam_t>(mInterfaces.getParam)(mHandle, type, &unused, value) == 0;
}

// The encoder and decoder entry points share one signature, so one raw call serves both.
bool ProprietaryDevice::SetParam(__VE_ENG_SET_TYPE_T type, std::shared_ptr<uint8_t> value) {
    return setParamRaw(type, value.get());
}
bool ProprietaryDevice::SetParam(_VD_ENG_SET_TYPE_T type, std::shared_ptr<uint8_t> value) {
    return setParamRaw(type, value.get());
}
// Used by callers that hold a plain number, such as the config helpers. The device's direction
// decides which enum the number is read as; the number itself reaches the library unchanged.
bool ProprietaryDevice::SetParam(unsigned long type, std::shared_ptr<uint8_t> value) {
    auto keep = value;
    return mIsEncoder ? SetParam(static_cast<__VE_ENG_SET_TYPE_T>(type), keep)
                      : SetParam(static_cast<_VD_ENG_SET_TYPE_T>(type), keep);
}
bool ProprietaryDevice::GetParam(__VE_ENG_GET_TYPE_T type, std::shared_ptr<uint8_t> value) {
    return getParamRaw(type, value.get());
}
bool ProprietaryDevice::GetParam(_VD_ENG_GET_TYPE_T type, std::shared_ptr<uint8_t> value) {
    return getParamRaw(type, value.get());
}
bool ProprietaryDevice::GetParam(unsigned long type, std::shared_ptr<uint8_t> value) {
    auto keep = value;
    return mIsEncoder ? GetParam(static_cast<__VE_ENG_GET_TYPE_T>(type), keep)
                      : GetParam(static_cast<_VD_ENG_GET_TYPE_T>(type), keep);
}

// Encodes only the sequence header, by passing no picture to the library. The frame is optional
// and merely lends its timestamp to the header; the bitstream record is required.
bool ProprietaryDevice::InitHeader(std::shared_ptr<InputBufferTypeEnc> frame,
                                   std::shared_ptr<OutputBufferTypeEnc> bitstream) {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mInterfaces.init || !mInterfaces.encode || !mHandle || !bitstream) return false;
    VLOGD << "InitHeader"
          << "obuffer.get(): " << bitstream.get() << ", " << std::endl;
    VE_ENG_DONE_RESULT_T result{};
    if (as<eVeEngEncode_t>(mInterfaces.encode)(mHandle, VE_ENG_ENCODE_SEQUENCE_HEADER, nullptr,
                                               bitstream.get(), &result) != 0 ||
        !finishOutput(result, *bitstream)) {
        VLOGE << "[FATAL] encoder header failed." << std::endl;
        return false;
    }
    // Replaces whatever flags the record held, so the header unit carries this flag alone.
    bitstream->flags = VE_ENG_BS_FLAG_SEQUENCE_HEADER;
    if (frame) setTimestamp(*bitstream, timestampOf(*frame));
    VLOGI << "[INFO] encoder header done, size: " << bitstream->filledSize
          << ", timestamp: " << bitstream->timestampHigh << "." << bitstream->timestampLow
          << std::endl;
    return true;
}

// Starts decoding from the first stream data: the library's init reads the ring buffer and fills
// mSequenceInfo. The capability query that follows depends on that picture size, so it has to come
// second. It locks mLock again, which works because the mutex is recursive.
bool ProprietaryDevice::InitHeader(std::shared_ptr<InputBufferTypeDec> ringBuffer) {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mInterfaces.init || !mHandle) return false;
    if (as<eVdEngInit_t>(mInterfaces.init)(mHandle, ringBuffer.get(), &mSequenceInfo) != 0) {
        VLOGE << "[FATAL] decoder init failed." << std::endl;
        return false;
    }
    // Asked again, now with the sequence's picture size.
    getFrameSizeEnum(mCapability.videoFormat ? mCapability.videoFormat : mVideoFormat);
    VLOGI << "[INFO] decoder init done " << mSequenceInfo.width << ", " << mSequenceInfo.height
          << ", " << mSequenceInfo.pictureWidth << ", " << mSequenceInfo.pictureHeight << std::endl;
    return true;
}

__VD_ENG_SEQINFO_T ProprietaryDevice::sequenceInfo() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mSequenceInfo;
}

// Makes a blank record for the client to fill in and does not ask the library. The memset clears
// padding bytes as well, and requires the record to stay a plain data type.
std::shared_ptr<InputBufferTypeDec> ProprietaryDevice::queryInputBufferDec() {
    auto record = std::make_shared<InputBufferTypeDec>();
    std::memset(record.get(), 0, sizeof(InputBufferTypeDec));
    return record;
}

std::shared_ptr<OutputBufferTypeDec> ProprietaryDevice::queryOutputBufferDec() {
    auto record = std::make_shared<OutputBufferTypeDec>();
    std::memset(record.get(), 0, sizeof(OutputBufferTypeDec));
    return record;
}

// Returns the library's own code unchanged, unlike the encoder overload, which translates results
// into kFilled, kNotFilled, kDraining or kEncodeFailed.
int ProprietaryDevice::EnqueBuffer(std::shared_ptr<InputBufferTypeDec> ringBuffer) {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mInterfaces.encode || !mHandle) return 0;
    const int ret = as<eVdEngDecodeEx_t>(mInterfaces.encode)(mHandle, ringBuffer.get(), 0, nullptr);
    VLOGI << "ProprietaryDevice decode ret: " << ret << std::endl;
    return ret;
}

std::shared_ptr<InputBufferTypeEnc> ProprietaryDevice::queryInputBuffer() {
    auto record = std::make_shared<InputBufferTypeEnc>();
    std::memset(record.get(), 0, sizeof(InputBufferTypeEnc));
    return record;
}

std::shared_ptr<OutputBufferTypeEnc> ProprietaryDevice::queryOutputBuffer() {
    auto record = std::make_shared<OutputBufferTypeEnc>();
    std::memset(record.get(), 0, sizeof(OutputBufferTypeEnc));
    return record;
}

// Copies the input's flags and picks the timestamp. A hybrid codec delivers a unit one call late,
// so the output gets the previous picture's time: inputs at 100, 200 and 300 are stamped 0, 100
// and 200. Because this advances mLastTimestamp, calling it twice for one picture would break the
// sequence.
void ProprietaryDevice::stampOutput(InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream) {
    bitstream.flags = frame.flags;
    if (isHybridCodec()) {
        setTimestamp(bitstream, mLastTimestamp);
        mLastTimestamp = timestampOf(frame);
    } else {
        setTimestamp(bitstream, timestampOf(frame));
    }
}

// Takes the encoded size from the library's result record. A missing record fails the output with
// size 0; a claim of 5000 bytes for a 4096-byte buffer becomes 4096 and still counts as success.
bool ProprietaryDevice::finishOutput(const VE_ENG_DONE_RESULT_T& result,
                                     OutputBufferTypeEnc& bitstream) {
    if (!result.bitstream) {
        VLOGE << "[FATAL] encode result without bitstream record" << std::endl;
        bitstream.filledSize = 0;
        return false;
    }
    uint64_t filled = result.bitstream->filledSize;
    if (filled > bitstream.size) {
        // The library must never claim more than the buffer holds; the client reads that many
        // bytes.
        VLOGE << "[FATAL] encoded size " << filled << " clamped to capacity " << bitstream.size
              << std::endl;
        filled = bitstream.size;
    }
    bitstream.filledSize = filled;
    return true;
}

// Finishes an output made by a hybrid codec's final encode. Stamping comes first because it
// overwrites the flags, which the lines after it adjust.
int ProprietaryDevice::finalEncodeDone(int ret, const VE_ENG_DONE_RESULT_T& result,
                                       InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream) {
    if (ret != 0) {
        VLOGE << "encode final fail" << std::endl;
        bitstream.filledSize = 0;
        stampOutput(frame, bitstream);
        return kEncodeFailed;
    }
    stampOutput(frame, bitstream);
    // In this state an end record of its own follows in the next call, so the unit must not carry
    // the input's end-of-stream flag as well.
    if (mHybridMeetEOS0) bitstream.flags = 0;
    if (result.keyFrame) bitstream.flags |= VE_ENG_BS_FLAG_KEY_FRAME;
    if (!finishOutput(result, bitstream)) return kEncodeFailed;
    VLOGI << "[INFO] encoder final frame done, size: " << bitstream.filledSize
          << ", iskey: " << int(result.keyFrame) << ", timestamp: " << bitstream.timestampHigh
          << "." << bitstream.timestampLow << bitstream.flags << ", " << std::endl;
    return kFilled;
}

// Encodes one picture, or moves the end of the stream one step on. The order of the tests matters:
// a pending hybrid end comes first, then an empty end-of-stream frame, then a repeated drain
// frame, and only then a new picture. After kDraining the caller has to submit the end-of-stream
// frame again to get the next output.
int ProprietaryDevice::EnqueBuffer(std::shared_ptr<InputBufferTypeEnc> frame,
                                   std::shared_ptr<OutputBufferTypeEnc> bitstream) {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!frame || !bitstream || !mInterfaces.encode || !mHandle) return kNotFilled;
    VE_ENG_DONE_RESULT_T result{};
    const bool eos = frame->flags & VE_ENG_FRM_FLAG_EOS;
    VLOGD << "EnqueBuffer: "
          << "last: " << eos << ", " << frame.get() << ", " << frame->timestampHigh << "."
          << frame->timestampLow << ", " << &result << ", " << sizeof(result) << ", "
          << sizeof(mHandle) << ", " << frame->flags << std::endl;
    const bool hybrid = isHybridCodec();
    if (hybrid && (mHybridMeetEOS0 || mHybridMeetEOS1)) return encodeHybridEnd(*frame, *bitstream);
    if (frame->size == 0 && eos)
        return hybrid ? encodeHybridEnd(*frame, *bitstream) : drainOrEnd(*frame, *bitstream);
    // An end-of-stream picture already encoded: what the library still holds comes next.
    if (eos && frame == mDrainFrame) return drainOrEnd(*frame, *bitstream);

    // Hybrid codecs handle their delay through mLastTimestamp, so the queue is used only for the
    // others.
    const bool lagging = !hybrid && getInputDelay() > 0;
    const int ret = as<eVeEngEncode_t>(mInterfaces.encode)(mHandle, VE_ENG_ENCODE_FRAME,
                                                           frame.get(), bitstream.get(), &result);
    if (ret != 0) {
        VLOGE << "[FATAL] encode failed: " << ret << std::endl;
        stampOutput(*frame, *bitstream);
        bitstream->filledSize = 0;
        return kEncodeFailed;
    }
    // Queued only after the library has accepted the picture, and before the message is examined,
    // so front below has an entry. With a delay of two and pictures at 0, 33 and 66, the first two
    // calls yield nothing; the third yields a unit stamped 0 and leaves 33 and 66 owed.
    if (lagging) mOwedTimestamps.push_back(timestampOf(*frame));
    int outcome = kFilled;
    // The picture was accepted but no unit came out. Its timestamp stays in the queue for a later
    // one.
    if (result.message == VE_ENG_MESSAGE_NO_BITSTREAM) {
        stampOutput(*frame, *bitstream);
        bitstream->filledSize = 0;
        outcome = kNotFilled;
    } else if (result.message == VE_ENG_MESSAGE_PARTIAL_FRAME) {
        VLOGE << "[FATAL] Unsupport partial frame. Please enlarge bitstream buffer size."
              << std::endl;
        if (lagging) mOwedTimestamps.pop_front();  // that unit is lost
        stampOutput(*frame, *bitstream);
        bitstream->filledSize = 0;
        return kEncodeFailed;
    } else {
        if (lagging) {
            // The unit is that of the oldest picture the library still owed.
            bitstream->flags = frame->flags;
            setTimestamp(*bitstream, mOwedTimestamps.front());
            mOwedTimestamps.pop_front();
        } else {
            stampOutput(*frame, *bitstream);
        }
        if (eos) {
            if (!hybrid) {
                VLOGI << "EOS-1" << std::endl;
            } else {
                VLOGI << "Hybrid meet EOS-1" << std::endl;
                // The library still holds one more unit, so this one must not end the stream. The
                // saved frame is what the final encode in encodeHybridEnd is given on the next
                // call.
                bitstream->flags = 0;
                mHybridMeetEOS1 = true;
                mSavedFrame = frame;
            }
        }
        if (!finishOutput(result, *bitstream)) return kEncodeFailed;
        // Added after the flags have been assigned or cleared above; earlier it would be lost.
        if (result.keyFrame) bitstream->flags |= VE_ENG_BS_FLAG_KEY_FRAME;
        VLOGI << "[INFO] encoder done, size: " << bitstream->filledSize
              << ", iskey: " << int(result.keyFrame) << ", timestamp: " << bitstream->timestampHigh
              << "." << bitstream->timestampLow << bitstream->flags << ", " << std::endl;
    }
    if (eos && lagging && !mOwedTimestamps.empty()) {
        // The stream ends only once the library has given up what it still holds.
        bitstream->flags &= ~uint32_t(VE_ENG_BS_FLAG_EOS);
        // The frame is remembered by pointer, so that submitting the same object again continues
        // the drain instead of encoding the picture twice.
        mDrainFrame = frame;
        return kDraining;
    }
    return outcome;
}

// Ends a hybrid stream in one of two ways. If the last picture carried the end flag, one final
// encode with the saved frame yields the last unit. If the end came as an empty frame, a final
// encode without a picture yields that unit, and the next call returns a separate end record.
int ProprietaryDevice::encodeHybridEnd(InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream) {
    auto encode = as<eVeEngEncode_t>(mInterfaces.encode);
    VE_ENG_DONE_RESULT_T result{};
    if (mHybridMeetEOS1) {
        VLOGD << "mHybridMeetEOS1 Set" << std::endl;
        const int ret =
                encode(mHandle, VE_ENG_ENCODE_FINAL, mSavedFrame.get(), &bitstream, &result);
        // Cleared once the final encode has been made, so this step runs once. For pictures at 100
        // and 200, the second ending the stream, the call at 200 was stamped 100 and this unit
        // gets 200.
        mHybridMeetEOS1 = false;
        mSavedFrame.reset();
        return finalEncodeDone(ret, result, frame, bitstream);
    }
    if (mHybridMeetEOS0) {
        VLOGD << "mHybridMeetEOS0 Set" << std::endl;
        mHybridMeetEOS0 = false;
        bitstream.flags = frame.flags;
        setTimestamp(bitstream, 0);
        return kFilled;
    }
    VLOGI << "Hybrid Meet EOS-00" << std::endl;
    const int ret = encode(mHandle, VE_ENG_ENCODE_FINAL, nullptr, &bitstream, &result);
    // Set before finalEncodeDone, which reads it to strip the end flag from this unit. It also
    // sends the next call to the branch above.
    mHybridMeetEOS0 = true;
    return finalEncodeDone(ret, result, frame, bitstream);
}

// Asks the library for one owed unit per call until the queue is empty. With 33 and 66 owed and
// the picture at 66 ending the stream, the first call gives 33 with kDraining, the second gives 66
// with the end flag and kFilled. After an empty end frame both give kDraining, and a third call
// returns the end record.
int ProprietaryDevice::drainOrEnd(InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream) {
    // An empty end-of-stream frame has no picture time to pass on, so its record is stamped 0.
    const uint64_t ownTimestamp = frame.size ? timestampOf(frame) : 0;
    if (!mOwedTimestamps.empty()) {
        VE_ENG_DONE_RESULT_T result{};
        const int ret = as<eVeEngEncode_t>(mInterfaces.encode)(mHandle, VE_ENG_ENCODE_FINAL,
                                                               nullptr, &bitstream, &result);
        if (ret != 0 || result.message == VE_ENG_MESSAGE_PARTIAL_FRAME) {
            VLOGE << "encode final fail" << std::endl;
            mOwedTimestamps.clear();
            mDrainFrame.reset();
            bitstream.filledSize = 0;
            bitstream.flags = frame.flags;
            setTimestamp(bitstream, ownTimestamp);
            return kEncodeFailed;
        }
        // No bitstream, no result record and a size of 0 all count as having nothing left. Falling
        // through to the end in those cases keeps a library that stops delivering from holding the
        // caller in kDraining forever.
        if (result.message != VE_ENG_MESSAGE_NO_BITSTREAM && finishOutput(result, bitstream) &&
            bitstream.filledSize > 0) {
            bitstream.flags = result.keyFrame ? uint32_t(VE_ENG_BS_FLAG_KEY_FRAME) : 0u;
            setTimestamp(bitstream, mOwedTimestamps.front());
            mOwedTimestamps.pop_front();
            VLOGI << "[INFO] encoder drained, size: " << bitstream.filledSize
                  << ", timestamp: " << bitstream.timestampHigh << "." << bitstream.timestampLow
                  << ", left: " << mOwedTimestamps.size() << std::endl;
            if (!mOwedTimestamps.empty()) return kDraining;
            // An end-of-stream picture's own unit is the last and ends the stream; without a
            // picture the end comes as a record of its own, in the next output.
            if (frame.size == 0) return kDraining;
            bitstream.flags |= VE_ENG_BS_FLAG_EOS;
            mDrainFrame.reset();
            return kFilled;
        }
        VLOGE << "[FATAL] the library has none of the " << mOwedTimestamps.size()
              << " picture(s) it still owed" << std::endl;
        mOwedTimestamps.clear();
        bitstream.filledSize = 0;
    }
    mDrainFrame.reset();
    VLOGI << "EOS-00" << std::endl;
    bitstream.flags = frame.flags;
    setTimestamp(bitstream, ownTimestamp);
    return kFilled;
}

// True when the library reports a non-zero value and the session is H.263 or MPEG-4. If the
// library cannot answer, the result is false and the ordinary path is taken.
bool ProprietaryDevice::isHybridCodec() {
    auto value = std::shared_ptr<uint8_t>(new uint8_t[4](), std::default_delete<uint8_t[]>());
    if (!GetParam(VE_ENG_GET_TYPE_HYBRID_CODEC, value)) return false;
    uint32_t hybrid = 0;
    std::memcpy(&hybrid, value.get(), sizeof(hybrid));
    // The session's own format decides, not whichever format was asked about last.
    if (hybrid == 0 ||
        (mVideoFormat != VE_ENG_VIDEO_FORMAT_H263 && mVideoFormat != VE_ENG_VIDEO_FORMAT_MPEG4)) {
        return false;
    }
    VLOGD << "isHybridCodec true" << std::endl;
    return true;
}

// True between the last unit of a hybrid stream that ended with an empty frame and the separate
// end record after it.
bool ProprietaryDevice::isHybridCodecMeetEOS0() {
    VLOGD << "eos0:" << mHybridMeetEOS0 << std::endl;
    return mHybridMeetEOS0;
}

// True after a hybrid end-of-stream picture has been encoded and until the final encode has
// fetched its last unit; one more EnqueBuffer call is due.
bool ProprietaryDevice::isHybridCodecMeetEOS1() {
    VLOGD << "eos1:" << mHybridMeetEOS1 << std::endl;
    return mHybridMeetEOS1;
}

// A failed query counts as no delay, so EnqueBuffer then stamps outputs with their own input's
// time.
int ProprietaryDevice::getInputDelay() {
    auto value = std::shared_ptr<uint8_t>(new uint8_t[4](), std::default_delete<uint8_t[]>());
    if (!GetParam(VE_ENG_GET_TYPE_INPUT_DELAY, value)) return 0;
    uint32_t delay = 0;
    std::memcpy(&delay, value.get(), sizeof(delay));
    return static_cast<int>(delay);
}

bool ProprietaryDevice::getPrependHeaderToIdr() { return mPrependHeaderToIdr; }

void ProprietaryDevice::setPrependHeaderToIdr(bool prepend) {
    auto value = std::shared_ptr<uint8_t>(new uint8_t[4](), std::default_delete<uint8_t[]>());
    const uint32_t flag = prepend ? 1 : 0;
    std::memcpy(value.get(), &flag, sizeof(flag));
    // The cached flag follows the library: if the setting is refused, or there is no handle yet,
    // getPrependHeaderToIdr keeps returning the previous value.
    if (SetParam(VE_ENG_SET_TYPE_PREPEND_HEADER, value)) mPrependHeaderToIdr = prepend;
}

}  // namespace vcodec::proprietary
