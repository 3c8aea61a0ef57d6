// Encoder entry points of the stand-in codec driver library. Pictures are encoded for real by the
// encoding core; the parameter records the engine sends configure it. The memory-device handle in
// the records is never dereferenced, and a handle the library did not hand out is refused.
// Memory the engine could not map (secure buffers: no CPU address in the record) is reached
// through the record's memory handle, as the codec hardware reaches memory the CPU may not.
#include <sys/mman.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <enccore/Encoder.h>
#include <vcodec/proprietary/DriverLibrary.h>

#include "Script.h"

#define VCENGINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace vcengine {
namespace {

// The QP of every picture under a constant-QP mode.
constexpr int32_t kConstantQp = 26;

// One coded unit with its own copy of the bytes, because the scratch buffer it came from is
// overwritten by the next unit.
struct CodedUnit {
    std::vector<uint8_t> bytes;
    bool keyFrame = false;
};

// One encoding session's state. The set calls mostly just store values here; ensureEncoder() turns
// them into an open encoder at the first encode, and closeEncoder() ends that encoder while the
// stored values stay for the next one.
struct Instance {
    uint32_t videoFormat = 0;
    bool initialised = false;
    bool haveParams = false;
    // Holds the fixed record from offset 0 and its extra part from offset 224. It starts zeroed,
    // and ensureEncoder() takes a 0 in the size, rate and period fields as "not given".
    std::vector<uint8_t> params = std::vector<uint8_t>(sizeof(__VE_ENG_PARAM_FRM_BUF_T) + 96, 0);
    uint32_t idrPeriod = 0;
    uint32_t bitrate = 0;
    bool prependHeaders = false;
    bool forceIntra = false;
    std::unique_ptr<kyn::enccore::Encoder> encoder;
    std::deque<CodedUnit> held;  // units the library has coded but not handed out yet
    bool drained = false;        // the final encode ended the codec's stream
    // The most room collect() can offer for one unit: 4 << 20 is 4194304 bytes.
    std::vector<uint8_t> scratch = std::vector<uint8_t>(4 << 20);
};

// The live instances, owned here: one whose release failed goes with the library's unloading.
std::map<Instance*, std::unique_ptr<Instance>>& instances() {
    // Each entry point takes state().lock before it gets here, so this map is built after the
    // State and destroyed before it.
    static std::map<Instance*, std::unique_ptr<Instance>> live;
    return live;
}

// The handle is only compared with the map's keys, so a stale or made-up one gives null without
// being dereferenced. The caller must hold state().lock.
Instance* lookup(VE_ENG_HANDLE_T handle) {
    auto* instance = reinterpret_cast<Instance*>(handle);
    return instances().count(instance) ? instance : nullptr;
}

void logCall(const std::string& name) { State::record(state().calls, name); }

void logParam(uint32_t kind, uint32_t type, const void* bytes, size_t length) {
    ParamRecord record{kind, type, {}};
    // Null |bytes| leaves the record empty whatever |length| says; that is how scripted failures
    // and refused gets show up in the log.
    if (bytes) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        record.bytes.assign(p, p + length);
    }
    State::record(state().params, std::move(record));
}

// A mapping of a record's memory through its handle, for records without a CPU address.
class HandleMapping {
public:
    // The handle is used as a file descriptor, so a value that does not fit a non-negative int is
    // turned down. MAP_SHARED makes writes reach the memory itself rather than a private copy. On
    // any failure data() stays null, which callers must check.
    HandleMapping(uint64_t handle, uint64_t size, int protection) : mSize(size) {
        if (size == 0 || handle > 0x7fffffff) return;
        void* address = mmap(nullptr, size, protection, MAP_SHARED, static_cast<int>(handle), 0);
        if (address != MAP_FAILED) mAddress = static_cast<uint8_t*>(address);
    }
    ~HandleMapping() {
        if (mAddress) munmap(mAddress, mSize);
    }
    // A copy would unmap the same address a second time.
    HandleMapping(const HandleMapping&) = delete;
    HandleMapping& operator=(const HandleMapping&) = delete;
    uint8_t* data() const { return mAddress; }

private:
    uint64_t mSize;
    uint8_t* mAddress = nullptr;
};

// Copies instead of casting, so the offset need not be aligned. There is no bounds check: |offset|
// + 4 must lie within |bytes|.
uint32_t readU32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

kyn::enccore::PixelLayout layoutOf(uint32_t driverPixelFormat) {
    switch (driverPixelFormat) {
        case 5: return kyn::enccore::PixelLayout::kYV12;
        case 6: return kyn::enccore::PixelLayout::kNV12;
        case 7: return kyn::enccore::PixelLayout::kNV21;
        default: return kyn::enccore::PixelLayout::kI420;
    }
}

// The bitrate mode of the encoder parameters ("algo.bitrate-mode"): 1 constant bitrate, 2 no
// bitrate target (every picture at the library's own QP), anything else variable bitrate.
kyn::enccore::RateControl rateControlOf(uint32_t bitrateMode) {
    switch (bitrateMode) {
        case 1: return kyn::enccore::RateControl::kConstant;
        case 2: return kyn::enccore::RateControl::kConstantQp;
        default: return kyn::enccore::RateControl::kVariable;
    }
}

// Returns false and leaves |codec| untouched for a format the encoding core is not asked to
// handle; ensureEncoder() then fails, so a bad format given at creation only shows at the first
// encode.
bool codecOf(uint32_t videoFormat, kyn::enccore::Codec* codec) {
    switch (videoFormat) {
        case VE_ENG_VIDEO_FORMAT_MPEG4: *codec = kyn::enccore::Codec::kMpeg4; return true;
        case VE_ENG_VIDEO_FORMAT_H263: *codec = kyn::enccore::Codec::kH263; return true;
        case VE_ENG_VIDEO_FORMAT_H264: *codec = kyn::enccore::Codec::kH264; return true;
        case VE_ENG_VIDEO_FORMAT_HEVC: *codec = kyn::enccore::Codec::kHevc; return true;
        default: return false;
    }
}

// The encoder is opened at the first encode call, from the last full parameter record.
bool ensureEncoder(Instance& instance) {
    // An open encoder is kept as it is: a parameter record that arrives later takes effect only
    // after closeEncoder() and the next opening.
    if (instance.encoder) return true;
    if (!instance.haveParams) return false;
    kyn::enccore::Settings settings;
    if (!codecOf(instance.videoFormat, &settings.codec)) return false;
    const auto& p = instance.params;
    // The picture size (offsets 12 and 16) may be smaller than the buffer (20 and 24). With
    // 1920x1080 in a 1920x1088 buffer, height is 1080 and sliceHeight 1088; if offset 16 holds 0,
    // height becomes 1088 too.
    const uint32_t bufferWidth = readU32(p, 20), bufferHeight = readU32(p, 24);
    settings.width = readU32(p, 12) ? readU32(p, 12) : bufferWidth;
    settings.height = readU32(p, 16) ? readU32(p, 16) : bufferHeight;
    settings.stride = bufferWidth;
    settings.sliceHeight = bufferHeight;
    settings.layout = layoutOf(readU32(p, 0));
    settings.frameRateNum = readU32(p, 36) ? readU32(p, 36) : 30;
    settings.rateControl = rateControlOf(readU32(p, 240));
    settings.constantQp = kConstantQp;
    // A bitrate set on its own wins over the one in the record's extra part, and 1000000 is used
    // when both are 0. The key frame period below follows the same order, ending at 30.
    settings.bitrate =
            instance.bitrate ? instance.bitrate : (readU32(p, 228) ? readU32(p, 228) : 1000000);
    const uint32_t period = instance.idrPeriod ? instance.idrPeriod : readU32(p, 224);
    settings.keyFramePeriod = period ? period : 30;
    settings.prependHeaders = instance.prependHeaders;
    std::string error;
    instance.encoder = kyn::enccore::Encoder::create(settings, &error);
    // The reason goes into the call log, where a test can read it. The encoder stays null, so the
    // next encode call tries to open it again.
    if (!instance.encoder) logCall("encoder open failed: " + error);
    return instance.encoder != nullptr;
}

// Ends the encoding session; the codec is drained first so that it lets go of every picture.
void closeEncoder(Instance& instance) {
    if (instance.encoder) {
        instance.encoder->drain();
        while (instance.encoder->hasUnit()) instance.encoder->discardUnit();
        instance.encoder.reset();
    }
    // Units not handed out yet are lost here; to get them, the final encode must be repeated
    // before the session is closed.
    instance.held.clear();
    instance.drained = false;
}

// How many units the library keeps before handing one out.
size_t lagOf(const Instance& instance) {
    // The "hybrid" knob counts only for these two formats and then overrides "input_delay".
    // encodeFrame() and the input-delay query both use this result, so the delay reported is the
    // delay applied.
    const bool hybridFormat = instance.videoFormat == VE_ENG_VIDEO_FORMAT_H263 ||
                              instance.videoFormat == VE_ENG_VIDEO_FORMAT_MPEG4;
    if (hybridFormat && state().knob("hybrid")) return 1;
    const int64_t delay = state().knob("input_delay");
    return delay > 0 ? static_cast<size_t>(delay) : 0;
}

// Writes |unit| into the bitstream record; message 4 when it does not fit.
uint32_t deliver(const CodedUnit& unit, __VE_ENG_PARAM_BS_BUF_T* bs, VE_ENG_DONE_RESULT_T* result) {
    // Set before anything can go wrong, so the result names its buffer even when the unit does not
    // fit.
    result->bitstream = bs;
    std::unique_ptr<HandleMapping> mapping;
    uint8_t* target = reinterpret_cast<uint8_t*>(bs->writeVa);
    if (!target && !unit.bytes.empty()) {
        // The mapping is owned outside this block because |target| points into it until the copy
        // below is done.
        mapping = std::make_unique<HandleMapping>(bs->handle, bs->size, PROT_READ | PROT_WRITE);
        target = mapping->data();
        if (target) state().counters["unmapped.bitstreams"]++;
    }
    // An empty unit needs no target and passes with filledSize 0. Otherwise nothing is copied when
    // the unit is too large or the memory cannot be reached: 5000 bytes for a 4096-byte buffer
    // gives filledSize 0 and the partial-frame message. encodeFrame() and encodeFinal() remove the
    // unit either way, so it is not offered again.
    if (unit.bytes.size() > bs->size || (!unit.bytes.empty() && !target)) {
        bs->filledSize = 0;
        return VE_ENG_MESSAGE_PARTIAL_FRAME;
    }
    if (!unit.bytes.empty()) std::memcpy(target, unit.bytes.data(), unit.bytes.size());
    bs->filledSize = unit.bytes.size();
    result->keyFrame = unit.keyFrame ? 1 : 0;
    return 0;
}

// Moves every unit the encoding core has ready into |held| (stream headers were given apart).
void collect(Instance& instance) {
    std::vector<uint8_t>& scratch = instance.scratch;
    while (instance.encoder->hasUnit()) {
        kyn::enccore::Unit unit;
        const auto status = instance.encoder->takeUnit({scratch.data(), scratch.size()}, &unit);
        if (status != kyn::enccore::Status::kOk) {
            // Drops the unit that could not be taken, so that the loop goes on to the next one.
            instance.encoder->discardUnit();
            continue;
        }
        // encodeHeader() hands out the header from codecConfig(), so a header unit in |held| would
        // be delivered as if it were a picture.
        if (unit.kind == kyn::enccore::UnitKind::kCodecConfig) continue;
        // Copies just the unit.size bytes written, since the next takeUnit() reuses scratch from
        // its start.
        instance.held.push_back({{scratch.begin(), scratch.begin() + unit.size}, unit.keyFrame});
    }
}

int encodeHeader(Instance& instance, __VE_ENG_PARAM_BS_BUF_T* bs, VE_ENG_DONE_RESULT_T* result) {
    if (const int64_t fail = state().failure("fail.header")) return static_cast<int>(fail);
    // Asking for the header opens the encoder when none is open, so the settings are already fixed
    // before the first picture arrives.
    if (!ensureEncoder(instance)) return -1;
    CodedUnit header{instance.encoder->codecConfig(), false};
    result->message = deliver(header, bs, result);
    return 0;
}

int encodeFrame(Instance& instance, __VE_ENG_PARAM_FRM_BUF_T* frame, __VE_ENG_PARAM_BS_BUF_T* bs,
                VE_ENG_DONE_RESULT_T* result) {
    // A scripted failure returns before the picture is encoded or a pending key frame request is
    // used up.
    if (const int64_t fail = state().failure("fail.encode")) return static_cast<int>(fail);
    // A picture after the final encode starts the codec's stream again.
    if (instance.drained) closeEncoder(instance);
    if (!ensureEncoder(instance)) return -1;
    // A frame of size 0 brings no picture, but the call still goes on below and may hand out a
    // unit held from earlier.
    if (frame->size > 0) {
        const uint8_t* source = reinterpret_cast<const uint8_t*>(frame->va);
        // Declared outside the null check so that the mapping is still there while encode() reads
        // from |source|.
        std::unique_ptr<HandleMapping> mapping;
        if (!source) {
            mapping = std::make_unique<HandleMapping>(frame->handle, frame->size, PROT_READ);
            source = mapping->data();
            if (!source) return -1;
            state().counters["unmapped.frames"]++;
        }
        kyn::enccore::Picture picture;
        picture.planes[0] = {source, frame->size};
        picture.planeCount = 1;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        picture.timestampUs =
                static_cast<int64_t>((uint64_t(frame->timestampHigh) << 32) | frame->timestampLow);
        // The request serves one picture and is cleared even if encode() then fails; several
        // requests made before a picture amount to one key frame.
        if (instance.forceIntra) instance.encoder->requestKeyFrame();
        instance.forceIntra = false;
        if (instance.encoder->encode(picture) != kyn::enccore::Status::kOk) return -1;
        collect(instance);
        state().counters["encodes"]++;
    }
    // A scripted message takes the place of a delivery after the picture has been encoded. Its
    // unit stays in |held| for a later call, except that a partial-frame message drops the oldest
    // unit, as a real delivery that does not fit would.
    if (const int64_t message = state().takeOnce("message.once")) {
        if (message == VE_ENG_MESSAGE_PARTIAL_FRAME && !instance.held.empty())
            instance.held.pop_front();
        result->message = static_cast<uint32_t>(message);
        result->bitstream = bs;
        return 0;
    }
    // More than the lag must be held before one goes out. With a lag of 1 and one unit per
    // picture, the first call holds 1 and reports no bitstream; the second holds 2 and delivers
    // the first. With a lag of 0 the first unit goes out at once.
    if (instance.held.size() <= lagOf(instance)) {
        result->message = VE_ENG_MESSAGE_NO_BITSTREAM;
        result->bitstream = bs;
        return 0;
    }
    result->message = deliver(instance.held.front(), bs, result);
    instance.held.pop_front();
    // Only the pointer is taken away: the unit has been written to the buffer and removed from
    // |held| all the same.
    if (state().takeOnce("null_result.once")) result->bitstream = nullptr;
    // Falsifies the reported size without writing past the buffer: a size of 65536 is reported as
    // 69632 bytes filled.
    if (state().takeOnce("overfill.once")) bs->filledSize = bs->size + 4096;
    return 0;
}

// The final encode: the oldest unit still kept (a hybrid codec's last one; with an input delay,
// one call per unit the library held back).
int encodeFinal(Instance& instance, __VE_ENG_PARAM_BS_BUF_T* bs, VE_ENG_DONE_RESULT_T* result) {
    if (const int64_t fail = state().failure("fail.final")) return static_cast<int>(fail);
    if (!ensureEncoder(instance)) return -1;
    // Draining makes the core give up the units it still keeps, and collect() then queues them.
    // The drained flag makes the next encodeFrame() close this encoder and open another, which
    // also clears what is left in |held|.
    instance.encoder->drain();
    instance.drained = true;
    collect(instance);
    result->bitstream = bs;
    // The lag no longer applies here. With a delay of 2 and five pictures of one unit each, three
    // units go out during encoding, two final calls deliver the rest, and a third reports no
    // bitstream.
    if (instance.held.empty()) {
        bs->filledSize = 0;
        result->message = VE_ENG_MESSAGE_NO_BITSTREAM;
        return 0;
    }
    result->message = deliver(instance.held.front(), bs, result);
    instance.held.pop_front();
    return 0;
}

// Bytes the library reads of each set type.
[[maybe_unused]] size_t setLength(uint32_t type) {
    // Used to log a set call's bytes, so a caller's record must be at least this long. The
    // parameter record counts only its fixed 224 bytes here; its extra part is reached through a
    // pointer. The build without eVeEngSetParam has no caller for this, hence maybe_unused.
    switch (type) {
        case VE_ENG_SET_TYPE_PARAM_ENC: return 224;
        case VE_ENG_SET_TYPE_FORCE_INTRA:
        case VE_ENG_SET_TYPE_IDR_PERIOD:
        case VE_ENG_SET_TYPE_OPERATING_RATE: return 8;
        case VE_ENG_SET_TYPE_ADJUST_BITRATE: return 24;
        case VE_ENG_SET_TYPE_RECORD_SIZE: return 16;
        case VE_ENG_SET_TYPE_COLOR_DESC: return 68;
        default: return 4;
    }
}

}  // namespace
}  // namespace vcengine

using namespace vcengine;

VCENGINE_EXPORT int eVeEngQueryCapability(uint32_t type, void* request, void* reply) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVeEngQueryCapability");
    if (const int64_t fail = state().failure("fail.query")) return static_cast<int>(fail);
    if (type != 1 || !request || !reply) return -1;
    VE_ENG_QUERY_CAP_T query;
    std::memcpy(&query, request, sizeof(query));
    // Kept aside because the record is cleared before it is filled in as the answer. The request
    // has been fully read by then, so |reply| may be the same memory.
    const uint32_t format = query.videoFormat;
    std::memset(&query, 0, sizeof(query));
    query.videoFormat = format;
    switch (format) {
        case VE_ENG_VIDEO_FORMAT_H264:
            query.profileMask = 0x1 | 0x4 | 0x10;
            query.highestLevel = 17;
            break;
        case VE_ENG_VIDEO_FORMAT_HEVC:
            query.profileMask = 0x4;
            query.highestLevel = 22;
            break;
        case VE_ENG_VIDEO_FORMAT_H263:
            query.profileMask = 0x2;
            query.highestLevel = 0;
            break;
        case VE_ENG_VIDEO_FORMAT_MPEG4:
            query.profileMask = 0x4000;
            query.highestLevel = 16;
            break;
        // An unknown format leaves |reply| untouched.
        default: return -1;
    }
    const bool small = format == VE_ENG_VIDEO_FORMAT_H263;
    query.maxWidth = small ? 1408 : 1920;
    query.maxHeight = small ? 1152 : 1088;
    query.minWidth = 128;
    query.minHeight = 96;
    query.widthAlign = 16;
    query.heightAlign = 16;
    std::memcpy(reply, &query, sizeof(query));
    return 0;
}

VCENGINE_EXPORT int eVeEngCreate(VE_ENG_HANDLE_T* handle, uint32_t videoFormat) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVeEngCreate");
    if (!handle) return -1;
    *handle = 0;
    // The caller's handle is already 0 here, so a scripted failure never leaves an old value in
    // it.
    if (const int64_t fail = state().failure("fail.create")) return static_cast<int>(fail);
    auto owned = std::make_unique<Instance>();
    // Taken before the move below, after which |owned| is empty; this address serves as map key
    // and handle.
    Instance* instance = owned.get();
    instance->videoFormat = videoFormat;
    instances().emplace(instance, std::move(owned));
    // The decoder entry points count in the same "instances" counter, so it covers both kinds.
    state().counters["instances"]++;
    *handle = reinterpret_cast<VE_ENG_HANDLE_T>(instance);
    return 0;
}

VCENGINE_EXPORT int eVeEngRelease(VE_ENG_HANDLE_T handle, uint32_t) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVeEngRelease");
    Instance* instance = lookup(handle);
    if (!instance) return -1;
    // Returns before anything is torn down: the instance stays live and counted, and its handle
    // can be released again.
    if (const int64_t fail = state().failure("fail.release")) return static_cast<int>(fail);
    // Must come before the erase, which destroys the instance.
    closeEncoder(*instance);
    instances().erase(instance);
    state().counters["instances"]--;
    return 0;
}

VCENGINE_EXPORT int eVeEngInit(VE_ENG_HANDLE_T handle) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVeEngInit");
    Instance* instance = lookup(handle);
    if (!instance) return -1;
    if (const int64_t fail = state().failure("fail.init")) return static_cast<int>(fail);
    // This only lets eVeEngEncode() through; the encoder itself waits for parameters and the first
    // encode call.
    instance->initialised = true;
    return 0;
}

VCENGINE_EXPORT int eVeEngDeInit(VE_ENG_HANDLE_T handle) {
    std::lock_guard<std::mutex> guard(state().lock);
    logCall("eVeEngDeInit");
    Instance* instance = lookup(handle);
    if (!instance) return -1;
    if (const int64_t fail = state().failure("fail.deinit")) return static_cast<int>(fail);
    // A new session starts from scratch: the next parameters open a new encoder.
    instance->initialised = false;
    // The old record's bytes stay, but ensureEncoder() refuses to open an encoder until a new
    // record arrives.
    instance->haveParams = false;
    closeEncoder(*instance);
    instance->idrPeriod = 0;
    instance->bitrate = 0;
    return 0;
}

VCENGINE_EXPORT int eVeEngEncode(VE_ENG_HANDLE_T handle, uint32_t option,
                                 __VE_ENG_PARAM_FRM_BUF_T* frame,
                                 __VE_ENG_PARAM_BS_BUF_T* bitstream, VE_ENG_DONE_RESULT_T* result) {
    std::lock_guard<std::mutex> guard(state().lock);
    // Logged before the checks, so calls that are refused appear in the log as well.
    logCall("eVeEngEncode:" + std::to_string(option));
    Instance* instance = lookup(handle);
    if (!instance || !instance->initialised || !bitstream || !result) return -1;
    switch (option) {
        case VE_ENG_ENCODE_SEQUENCE_HEADER: return encodeHeader(*instance, bitstream, result);
        case VE_ENG_ENCODE_FRAME:
            // Only this option needs a frame; the header and final calls may pass null.
            return frame ? encodeFrame(*instance, frame, bitstream, result) : -1;
        case VE_ENG_ENCODE_FINAL: return encodeFinal(*instance, bitstream, result);
        default: return -1;
    }
}

#ifndef VCENGINE_WITHOUT_SET_PARAM
// The incomplete build lacks this entry point, for the loader's failure path.
VCENGINE_EXPORT int eVeEngSetParam(VE_ENG_HANDLE_T handle, uint32_t type, void* in, void*) {
    std::lock_guard<std::mutex> guard(state().lock);
    Instance* instance = lookup(handle);
    if (!instance || !in) return -1;
    // A scripted failure logs the call without bytes, while a refused type below is logged with
    // them. Neither changes the instance.
    if (const int64_t fail = state().failure("fail.set")) {
        logParam(0, type, nullptr, 0);
        return static_cast<int>(fail);
    }
    if (state().knob("refuse.set") == type) {
        logParam(0, type, in, setLength(type));
        return -1;
    }
    if (type == VE_ENG_SET_TYPE_PARAM_ENC) {
        // The record points at its extra part; the library reads both.
        auto* bytes = static_cast<uint8_t*>(in);
        uint64_t extra = 0;
        std::memcpy(&extra, bytes + 48, sizeof(extra));
        // 1 when the extra part starts right behind the 224-byte record, 0 when it lies elsewhere
        // or is missing.
        state().counters["param_enc.extra_follows"] =
                extra == reinterpret_cast<uint64_t>(bytes + 224);
        std::memcpy(instance->params.data(), bytes, 224);
        // The 24 bytes land at offsets 224 to 247, where ensureEncoder() finds the key frame
        // period (224), the bitrate (228) and the bitrate mode (240).
        if (extra) std::memcpy(instance->params.data() + 224, reinterpret_cast<void*>(extra), 24);
        // Logs both parts as one record of 224 + 24 = 248 bytes, with the extra part read from the
        // instance's copy.
        logParam(0, type, instance->params.data(), 248);
        instance->haveParams = true;
    } else {
        logParam(0, type, in, setLength(type));
    }
    uint32_t value = 0;
    // The first four bytes are read for every type, so |in| must hold at least that many.
    std::memcpy(&value, in, sizeof(value));
    switch (type) {
        case VE_ENG_SET_TYPE_THREAD_ID: state().counters["last.thread_id"] = value; break;
        case VE_ENG_SET_TYPE_FORCE_INTRA:
            // The call itself is the request; the value passed is not looked at.
            instance->forceIntra = true;
            state().counters["force_intra"]++;
            break;
        case VE_ENG_SET_TYPE_ADJUST_BITRATE: {
            uint32_t bitrate = 0;
            // The bitrate is the record's second word, so the |value| read above is not it.
            std::memcpy(&bitrate, static_cast<uint8_t*>(in) + 4, sizeof(bitrate));
            state().counters["last.bitrate"] = bitrate;
            // Zero or a repeat of the last adjusted value changes nothing, though "last.bitrate"
            // still shows it. Without an open encoder the new value is just stored and used at the
            // next opening.
            if (bitrate && bitrate != instance->bitrate) {
                const bool live = instance->encoder != nullptr;
                instance->bitrate = bitrate;
                // A running session takes a new bitrate only where the codec can (constant
                // bitrate).
                if (live)
                    state().counters[instance->encoder->setBitrate(bitrate) ? "bitrate.changes"
                                                                            : "bitrate.ignored"]++;
            }
            break;
        }
        case VE_ENG_SET_TYPE_PREPEND_HEADER:
            // Read when an encoder is opened, so a change made while one is running waits for the
            // next, as does the IDR period below.
            instance->prependHeaders = value != 0;
            state().counters["prepend"] = value;
            break;
        case VE_ENG_SET_TYPE_IDR_PERIOD:
            instance->idrPeriod = value;
            state().counters["last.idr_period"] = value;
            break;
        default: break;
    }
    return 0;
}
#endif

VCENGINE_EXPORT int eVeEngGetParam(VE_ENG_HANDLE_T handle, uint32_t type, void*, void* out) {
    std::lock_guard<std::mutex> guard(state().lock);
    Instance* instance = lookup(handle);
    if (!instance || !out) return -1;
    if (state().knob("refuse.get") == type || state().failure("fail.get")) {
        logParam(1, type, nullptr, 0);
        return -1;
    }
    switch (type) {
        case VE_ENG_GET_TYPE_HYBRID_CODEC: {
            // Reports the knob whatever the instance's format is, while lagOf() applies it to
            // H.263 and MPEG-4 only.
            const uint32_t value = static_cast<uint32_t>(state().knob("hybrid"));
            std::memcpy(out, &value, sizeof(value));
            logParam(1, type, &value, sizeof(value));
            return 0;
        }
        case VE_ENG_GET_TYPE_INPUT_DELAY: {
            const uint32_t value = static_cast<uint32_t>(lagOf(*instance));
            std::memcpy(out, &value, sizeof(value));
            logParam(1, type, &value, sizeof(value));
            return 0;
        }
        case VE_ENG_GET_TYPE_IDR_PERIOD: {
            // This answer is 64 bits wide, unlike the two above, so |out| needs room for 8 bytes.
            // A period set on its own comes before the one in the parameter record.
            const uint64_t value =
                    instance->idrPeriod ? instance->idrPeriod : readU32(instance->params, 224);
            std::memcpy(out, &value, sizeof(value));
            logParam(1, type, &value, sizeof(value));
            return 0;
        }
        default: logParam(1, type, nullptr, 0); return -1;
    }
}
