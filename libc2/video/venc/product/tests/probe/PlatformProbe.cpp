// A library linked the way the product is (the framework's static libraries inside, only its
// own entry points exported), whose entry points ask the platform what a component asks it: the
// metadata of a graphic buffer the program allocated, and the identity of the caller.
#include <hwbinder/IPCThreadState.h>

#include <C2KynBuffer.h>

extern "C" __attribute__((visibility("default"))) int KynProbeGraphicWidth(
        const native_handle_t* handle, uint32_t* width) {
    android::GrmetaInfo info;
    const c2_status_t status = android::getGrmetaInfo(handle, info);
    *width = info.width;
    return status;
}

extern "C" __attribute__((visibility("default"))) uint32_t KynProbeCallingUid() {
    return android::hardware::IPCThreadState::self()->getCallingUid();
}
