#include <enccore/Encoder.h>

#include "LavcEncoder.h"

namespace kyn::enccore {

const char* toString(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kNoUnit: return "no unit";
        case Status::kBufferTooSmall: return "buffer too small";
        case Status::kBadInput: return "bad input";
        case Status::kBusy: return "busy";
        case Status::kError: return "error";
    }
    return "unknown";
}

std::unique_ptr<Encoder> Encoder::create(const Settings& settings, std::string* error) {
    return LavcEncoder::open(settings, error);
}

size_t pictureBytes(const Settings& settings) {
    const size_t stride = settings.stride ? settings.stride : settings.width;
    const size_t rows = settings.sliceHeight ? settings.sliceHeight : settings.height;
    return stride * rows * 3 / 2;
}

}  // namespace kyn::enccore

#if defined(__SANITIZE_ADDRESS__)
// The HEVC library keeps a few small allocations past encoder close. They are not ours to free,
// so leak checking of every program that links this core skips them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif
