#pragma once

#include <stdint.h>

#include <cutils/trace.h>

namespace android {
namespace c2kynvenc {

// A trace section of the video tag around a scope, when |enabled| and the tag is on.
class ScopedTrace {
public:
    static constexpr uint64_t kTagVideo = 0x200;

    ScopedTrace(bool enabled, const char* name)
        : mActive(enabled && atrace_is_tag_enabled(kTagVideo)) {
        if (mActive) atrace_begin(kTagVideo, name);
    }
    ~ScopedTrace() {
        if (mActive) atrace_end(kTagVideo);
    }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    const bool mActive;
};

}  // namespace c2kynvenc
}  // namespace android
