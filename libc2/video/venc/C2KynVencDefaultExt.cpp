// Answers the platform hooks neutrally, returning the given pixel format unchanged and reading no
// size from a buffer.
#define LOG_TAG "C2KynVencExt"

#include "C2KynVencDefaultExt.h"

#include <log/log.h>

#include "C2KynVencExtIntfImpl.h"

namespace android {
namespace c2kynvenc {

DefaultExt::DefaultExt(const std::shared_ptr<ExtParam>& param,
                       const std::shared_ptr<ExtIntfImpl>& intf,
                       const std::shared_ptr<C2Component::Traits>& traits)
    : mIntf(intf) {
    mParam = param;
    ALOGD("[0x%lX] DefaultExt: name=%s", (unsigned long)this,
          traits ? traits->name.c_str() : "");
}

uint32_t DefaultExt::getPixelFormatFromBuffer(std::shared_ptr<C2Buffer>, uint32_t format) {
    return format;
}

// The two size references are left untouched, so a caller may use them only when the status is not
// C2_OMITTED.
c2_status_t DefaultExt::getBufferSizeFromBuffer(const C2ConstGraphicBlock&, uint32_t&,
                                                uint32_t&) {
    return C2_OMITTED;
}

}  // namespace c2kynvenc
}  // namespace android
