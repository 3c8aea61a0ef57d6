/*
 * Provides one process-wide store that finds an engine by name, asking the proprietary source
 * first and the V4L2 one only if that returns null.
 */
#include <vcodec/VCodecStore.h>

namespace vcodec {

VCodecStore* VCodecStore::get() {
    static VCodecStore store;
    return &store;
}

std::shared_ptr<VCodecImpl> VCodecStore::getVCodec(const char* name) {
    if (auto engine = proprietary_getVCodec(name)) return engine;
    if (auto engine = v4l2_getVCodec(name)) return engine;
    mLogger.at(DEBUG_LEVEL_ERROR) << "[FATAL] VCodecStore getVCodec: \"" << (name ? name : "")
                                  << "\" not found." << std::endl;
    return nullptr;
}

}  // namespace vcodec
