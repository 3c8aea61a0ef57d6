// The process-wide codec store: makes an engine for a codec name.
#pragma once

#include <memory>

#include <vcodec/Logger.h>
#include <vcodec/VCodecImpl.h>

// Engine creation functions, defined by the engine libraries (or by the "no engine" stubs, or by
// a test engine). Each answers null unless the name is its own.
std::shared_ptr<vcodec::VCodecImpl> proprietary_getVCodec(const char* name);
std::shared_ptr<vcodec::VCodecImpl> v4l2_getVCodec(const char* name);

namespace vcodec {

class VCodecStore : public LoggerInstance {
public:
    static VCodecStore* get();
    // The proprietary-driver engine first, then the V4L2 engine; null when neither matches.
    std::shared_ptr<VCodecImpl> getVCodec(const char* name);
};

}  // namespace vcodec
