/*
 * Loads a shared library for the object's lifetime; a failed load is logged and leaves a null
 * handle, which the destructor skips.
 */
#include <vcodec/proprietary/Dll.h>

#include <dlfcn.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {

Dll::Dll(const char* path, int mode) {
    mLogger.setTag("ProprietaryDevice");
    mHandle = dlopen(path, mode);
    if (!mHandle) {
        const char* reason = dlerror();
        VLOGE << "[FATAL] dlopen failed " << (reason ? reason : "") << std::endl;
    }
}

Dll::~Dll() {
    if (mHandle) dlclose(mHandle);
}

}  // namespace vcodec::proprietary
