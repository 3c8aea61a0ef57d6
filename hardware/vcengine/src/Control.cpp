// The test controls of the stand-in library.
#include <cstring>

#include "Script.h"
#include "vcengine/VcEngineControl.h"

namespace vcengine {

// Both engines' entry points and the test controls share this one State; it is built on the first
// call, which C++ makes thread-safe, so its lock exists before anyone takes it.
State& state() {
    // Destroyed when the library is unloaded; engines release their instances before that.
    static State s;
    return s;
}

}  // namespace vcengine

using vcengine::state;

extern "C" {

__attribute__((visibility("default"))) void vcengine_reset(void) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().script.clear();
    state().params.clear();
    state().calls.clear();
    // Instances outlive a reset, so their count must too: with 2 live, zeroing it would leave -2
    // after both are released.
    const int64_t instances = state().counters["instances"];
    state().counters.clear();
    state().counters["instances"] = instances;
}

__attribute__((visibility("default"))) void vcengine_set(const char* key, int64_t value) {
    if (!key) return;
    std::lock_guard<std::mutex> guard(state().lock);
    state().script[key] = value;
}

__attribute__((visibility("default"))) int64_t vcengine_get(const char* key) {
    if (!key) return 0;
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().counters.find(key);
    // A key never counted reads as 0, and find() keeps the query from adding an entry.
    return it == state().counters.end() ? 0 : it->second;
}

__attribute__((visibility("default"))) size_t vcengine_param_count(void) {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().params.size();
}

__attribute__((visibility("default"))) int vcengine_param_at(size_t index, uint32_t* kind,
                                                             uint32_t* type, uint8_t* bytes,
                                                             size_t capacity, size_t* length) {
    std::lock_guard<std::mutex> guard(state().lock);
    if (index >= state().params.size()) return -1;
    const auto& record = state().params[index];
    if (kind) *kind = record.kind;
    if (type) *type = record.type;
    // The full size is reported even when |capacity| is smaller, so a caller can tell that its
    // copy was cut.
    if (length) *length = record.bytes.size();
    if (bytes) std::memcpy(bytes, record.bytes.data(), std::min(capacity, record.bytes.size()));
    return 0;
}

__attribute__((visibility("default"))) size_t vcengine_calls(char* out, size_t capacity) {
    std::lock_guard<std::mutex> guard(state().lock);
    std::string text;
    for (const auto& call : state().calls) {
        if (!text.empty()) text += '\n';
        text += call;
    }
    if (out) std::memcpy(out, text.data(), std::min(capacity, text.size()));
    // The result is the whole text's length whatever was copied, so a first call with null sizes
    // the buffer. No terminator is written: "eVeEngCreate" and "eVeEngInit" give 12 + 1 + 10 = 23.
    return text.size();
}

}  // extern "C"
