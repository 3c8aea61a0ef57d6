#include <vcodec/proprietary/Dll.h>

#include <dlfcn.h>

namespace vcodec::proprietary {

Dll::Dll(const char* path, int mode) {
    mLogger.setTag("ProprietaryDevice");
    mHandle = dlopen(path, mode);
    if (!mHandle) {
        const char* reason = dlerror();
        mLogger.at(DEBUG_LEVEL_ERROR)
                << "[FATAL] dlopen failed " << (reason ? reason : "") << std::endl;
    }
}

Dll::~Dll() {
    if (mHandle) dlclose(mHandle);
}

}  // namespace vcodec::proprietary
