// grmeta_query over the graphic blocks of the Codec2 stand-in: values come from the block's
// handle, records from what a test set (zeros otherwise).
#include <grmeta/grmeta.h>
#include <grmeta/grmeta_testing.h>

#include <C2BlockInternal.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Bytes an attribute writes; 0 for attributes this library does not know.
size_t AttributeSize(int attribute) {
    switch (attribute) {
        case GRMETA_GET_ION_FD:
        case GRMETA_GET_WIDTH:
        case GRMETA_GET_HEIGHT:
        case GRMETA_GET_STRIDE:
        case GRMETA_GET_ALLOC_SIZE:
        case GRMETA_GET_FORMAT: return sizeof(uint32_t);
        case GRMETA_GET_ID: return sizeof(uint64_t);
        case GRMETA_GET_IOCTL_ION_SF_INFO: return GRMETA_SF_INFO_SIZE;
        case GRMETA_GET_SMVR_INFO: return GRMETA_SMVR_INFO_SIZE;
        case GRMETA_GET_HDR_INFO: return GRMETA_HDR_INFO_SIZE;
        case GRMETA_GET_HDR10P_INFO: return GRMETA_HDR10P_INFO_SIZE;
        // Zero doubles as the mark of an unknown attribute: grmeta_query refuses it and SetRecord
        // ignores it.
        default: return 0;
    }
}

// Also what BufferIdOf answers for a handle it cannot parse, so callers must tell the two cases
// apart before using the id as a key.
constexpr uint64_t kAllBuffers = 0;

// What tests set and what was asked, shared by the whole process; the maps and the list are
// touched only under the lock. Keys are buffer id and attribute, so any handle that parses to the
// same id meets the same entries. Each stored record has exactly AttributeSize bytes, which the
// copy in grmeta_query relies on.
struct State {
    std::mutex lock;
    std::map<std::pair<uint64_t, int>, std::vector<uint8_t>> records;
    std::map<std::pair<uint64_t, int>, int> failures;  // buffer id kAllBuffers: every buffer
    std::vector<kyn::grmeta::Query> queries;
};

State& GetState() {
    static State* state = new State;  // never destroyed: queries may come until the process ends
    return *state;
}

uint64_t BufferIdOf(const native_handle_t* handle) {
    C2GraphicAllocationInfo info;
    return C2GraphicAllocation::ParseHandle(handle, &info) ? info.bufferId : 0;
}

// What |attribute| answers from the handle alone.
std::vector<uint8_t> DefaultAnswer(const native_handle_t* handle,
                                   const C2GraphicAllocationInfo& info, int attribute) {
    // Starts as zeros of the full size, so an attribute without a case below still gives a
    // complete answer.
    std::vector<uint8_t> out(AttributeSize(attribute), 0);
    auto put32 = [&out](uint32_t v) { memcpy(out.data(), &v, sizeof(v)); };
    switch (attribute) {
        case GRMETA_GET_ION_FD: put32(uint32_t(handle->data[0])); break;
        case GRMETA_GET_WIDTH: put32(info.width); break;
        case GRMETA_GET_HEIGHT: put32(info.height); break;
        case GRMETA_GET_STRIDE: put32(info.stride); break;
        case GRMETA_GET_ALLOC_SIZE:
            // The attribute has 32 bits: a larger size answers UINT32_MAX instead of wrapping, as
            // 0x100000010 would to 0x10.
            put32(uint32_t(std::min<uint64_t>(info.allocationSize, UINT32_MAX)));
            break;
        // Drops the top bit, so 0x80001000 answers 0x1000.
        case GRMETA_GET_FORMAT: put32(info.realFormat & 0x7FFFFFFFu); break;
        case GRMETA_GET_ID: memcpy(out.data(), &info.bufferId, sizeof(info.bufferId)); break;
        case GRMETA_GET_IOCTL_ION_SF_INFO: {
            if (info.compressed) out[GRMETA_SF_INFO_FLAGS_BYTE] |= GRMETA_SF_INFO_COMPRESSED_BIT;
            // Alignments are stored halved in six bits each: 16 by 32 gives 8 << 25 | 16 << 13,
            // which is 0x10020000.
            const uint32_t word =
                    ((info.widthAlign / 2) & 0x3F) << 25 | ((info.heightAlign / 2) & 0x3F) << 13;
            memcpy(out.data() + GRMETA_SF_INFO_ALIGN_WORD, &word, sizeof(word));
            break;
        }
        default: break;  // the other records are empty unless a test set them
    }
    return out;
}

}  // namespace

// Logs the query, then refuses bad arguments, then looks for an injected failure, then for a set
// record, and only then answers from the handle.
extern "C" int grmeta_query(const native_handle_t* handle, int attribute, void* out) {
    State& state = GetState();
    C2GraphicAllocationInfo info;
    const bool known = C2GraphicAllocation::ParseHandle(handle, &info);
    std::lock_guard<std::mutex> lock(state.lock);
    // Logged before the checks, so refused queries show up in Queries() too, with id 0 when the
    // handle did not parse.
    state.queries.push_back({known ? info.bufferId : 0, attribute});
    const size_t size = AttributeSize(attribute);
    if (!known || size == 0 || out == nullptr) return -EINVAL;
    // The buffer's own failure comes first, so its result wins over one set for every buffer.
    for (uint64_t id : {info.bufferId, kAllBuffers}) {
        auto failure = state.failures.find({id, attribute});
        if (failure != state.failures.end()) return failure->second;
    }
    auto record = state.records.find({info.bufferId, attribute});
    const std::vector<uint8_t> answer =
            record != state.records.end() ? record->second : DefaultAnswer(handle, info, attribute);
    // Both sources hold exactly size bytes, so the caller's memory past the attribute is not
    // touched.
    memcpy(out, answer.data(), size);
    return 0;
}

namespace kyn::grmeta {

void SetRecord(const native_handle_t* handle, int attribute, const void* data, size_t size) {
    const uint64_t id = BufferIdOf(handle);
    const size_t recordSize = AttributeSize(attribute);
    // An unparsed handle or unknown attribute is ignored without a sign to the caller.
    if (id == 0 || recordSize == 0) return;
    std::vector<uint8_t> bytes(recordSize, 0);
    // Null data leaves a record of zeros, which still overrides the answer from the handle.
    if (data) memcpy(bytes.data(), data, std::min(size, recordSize));
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    state.records[{id, attribute}] = std::move(bytes);
}

void FailQuery(const native_handle_t* handle, int attribute, int result) {
    const uint64_t id = handle ? BufferIdOf(handle) : kAllBuffers;
    // A handle that does not parse has id 0, the key for every buffer; without this return it
    // would make the attribute fail everywhere.
    if (handle && id == 0) return;
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    // A result of 0 would read as success, so it becomes -1.
    state.failures[{id, attribute}] = result == 0 ? -1 : result;
}

std::vector<Query> Queries() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    // Returns a copy made under the lock, which later queries do not change.
    return state.queries;
}

void ClearQueries() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    state.queries.clear();
}

void Reset() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    state.records.clear();
    state.failures.clear();
    state.queries.clear();
}

}  // namespace kyn::grmeta
