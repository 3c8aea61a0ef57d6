/*
 * Joins the public interface to its libavcodec implementation: create() forwards to
 * LavcEncoder::open, and two helpers name a status and size a picture buffer.
 */
#include <enccore/Encoder.h>

#include "LavcEncoder.h"
#include "LeakSuppressions.h"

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

// Zero stride or slice height falls back to the picture size: 640x360 gives 640 * 360 * 3 / 2 =
// 345600 bytes.
size_t pictureBytes(const Settings& settings) {
    const size_t stride = settings.stride ? settings.stride : settings.width;
    const size_t rows = settings.sliceHeight ? settings.sliceHeight : settings.height;
    return stride * rows * 3 / 2;
}

}  // namespace kyn::enccore
