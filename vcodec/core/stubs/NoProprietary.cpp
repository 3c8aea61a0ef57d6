// Link stub for a build without the proprietary-driver engine: no name is served.
#include <vcodec/VCodecStore.h>

std::shared_ptr<vcodec::VCodecImpl> proprietary_getVCodec(const char*) { return nullptr; }
