// Reading the gralloc description of a picture block back from its native handle.
#pragma once

#include <C2Buffer.h>
#include <Codec2BufferUtils.h>

#include <cstdint>

namespace android {

// Fills the description of the picture behind |handle| (a handle of a graphic block of this
// platform). Every output is zero for an empty or foreign handle; any output may be null.
void _UnwrapNativeCodec2GrallocMetadata(const C2Handle* const handle, uint32_t* width,
                                        uint32_t* height, uint32_t* format, uint64_t* usage,
                                        uint32_t* stride, uint32_t* generation, uint64_t* igbpId,
                                        uint32_t* igbpSlot);

}  // namespace android
