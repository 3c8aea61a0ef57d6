// Test-only controls of the stand-in codec driver library. Tests open the same library file the
// engine opens (one loaded image, one state), script its answers and read what it was asked.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// Forgets the script and the records.
void vcengine_reset(void);
// Script knobs (see vcengine/src/Script.h for the keys).
void vcengine_set(const char* key, int64_t value);
// Counters and the last values the library holds.
int64_t vcengine_get(const char* key);
// Parameter calls in arrival order (the last 4096 are kept): kind 0 set, 1 get. |length| is the
// record size it read or wrote; at most |capacity| bytes are copied to |bytes|. Returns 0, or -1
// past the end.
int vcengine_param_at(size_t index, uint32_t* kind, uint32_t* type, uint8_t* bytes, size_t capacity,
                      size_t* length);
size_t vcengine_param_count(void);
// Entry-point calls in arrival order, one name per line ("eVeEngEncode:4" names the option); the
// last 4096 are kept.
size_t vcengine_calls(char* out, size_t capacity);
}

namespace vcengine {

struct ParamCall {
    uint32_t kind;  // 0 set, 1 get
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// Resolves the controls of the library at |path| (kept open while this lives).
class Control {
public:
    explicit Control(const std::string& path) : mHandle(dlopen(path.c_str(), RTLD_NOW)) {
        if (!mHandle) return;
        mReset = reinterpret_cast<decltype(mReset)>(dlsym(mHandle, "vcengine_reset"));
        mSet = reinterpret_cast<decltype(mSet)>(dlsym(mHandle, "vcengine_set"));
        mGet = reinterpret_cast<decltype(mGet)>(dlsym(mHandle, "vcengine_get"));
        mParamAt = reinterpret_cast<decltype(mParamAt)>(dlsym(mHandle, "vcengine_param_at"));
        mParamCount =
                reinterpret_cast<decltype(mParamCount)>(dlsym(mHandle, "vcengine_param_count"));
        mCalls = reinterpret_cast<decltype(mCalls)>(dlsym(mHandle, "vcengine_calls"));
    }
    ~Control() {
        if (mHandle) dlclose(mHandle);
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    bool ok() const {
        return mHandle && mReset && mSet && mGet && mParamAt && mParamCount && mCalls;
    }
    void reset() { mReset(); }
    void set(const char* key, int64_t value) { mSet(key, value); }
    int64_t get(const char* key) { return mGet(key); }

    std::vector<ParamCall> params() {
        std::vector<ParamCall> out;
        const size_t count = mParamCount();
        for (size_t i = 0; i < count; ++i) {
            ParamCall call{};
            uint8_t bytes[512];
            size_t length = 0;
            if (mParamAt(i, &call.kind, &call.type, bytes, sizeof(bytes), &length) != 0) break;
            call.bytes.assign(bytes, bytes + (length < sizeof(bytes) ? length : sizeof(bytes)));
            out.push_back(std::move(call));
        }
        return out;
    }
    std::vector<ParamCall> params(uint32_t kind, uint32_t type) {
        std::vector<ParamCall> out;
        for (auto& call : params()) {
            if (call.kind == kind && call.type == type) out.push_back(call);
        }
        return out;
    }
    std::vector<std::string> calls() {
        std::string text(mCalls(nullptr, 0), '\0');
        mCalls(text.data(), text.size());
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

private:
    void* mHandle;
    void (*mReset)(void) = nullptr;
    void (*mSet)(const char*, int64_t) = nullptr;
    int64_t (*mGet)(const char*) = nullptr;
    int (*mParamAt)(size_t, uint32_t*, uint32_t*, uint8_t*, size_t, size_t*) = nullptr;
    size_t (*mParamCount)(void) = nullptr;
    size_t (*mCalls)(char*, size_t) = nullptr;
};

}  // namespace vcengine
