// Decoder entry points of the stand-in library. The decoder is not simulated: every call answers
// failure and create hands out no handle, so a decoder engine fails to open cleanly.
#include <mutex>
#include <string>

#include <vcodec/proprietary/DriverLibrary.h>

#include "Script.h"

#define VCENGINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int refuse(const char* name) {
    std::lock_guard<std::mutex> guard(vcengine::state().lock);
    vcengine::State::record(vcengine::state().calls, std::string(name));
    return -1;
}
}  // namespace

VCENGINE_EXPORT int eVdEngQueryCapability(uint32_t, void*, void*) { return refuse("eVdEngQueryCapability"); }
VCENGINE_EXPORT int eVdEngCreate(VD_ENG_HANDLE_T* handle, uint32_t) {
    if (handle) *handle = 0;
    return refuse("eVdEngCreate");
}
VCENGINE_EXPORT int eVdEngRelease(VD_ENG_HANDLE_T) { return refuse("eVdEngRelease"); }
VCENGINE_EXPORT int eVdEngInit(VD_ENG_HANDLE_T, __VD_ENG_RINGBUF_T*, __VD_ENG_SEQINFO_T*) { return refuse("eVdEngInit"); }
VCENGINE_EXPORT int eVdEngDeInit(VD_ENG_HANDLE_T) { return refuse("eVdEngDeInit"); }
VCENGINE_EXPORT int eVdEngDecodeEx(VD_ENG_HANDLE_T, __VD_ENG_RINGBUF_T*, uint32_t, void*) { return refuse("eVdEngDecodeEx"); }
VCENGINE_EXPORT int eVdEngGetParam(VD_ENG_HANDLE_T, uint32_t, void*, void*) { return refuse("eVdEngGetParam"); }
VCENGINE_EXPORT int eVdEngSetParam(VD_ENG_HANDLE_T, uint32_t, void*, void*) { return refuse("eVdEngSetParam"); }
