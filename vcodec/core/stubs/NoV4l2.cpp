// Link stub for a build without the V4L2 engine: no name is served.
#include <vcodec/VCodecStore.h>

std::shared_ptr<vcodec::VCodecImpl> v4l2_getVCodec(const char*) { return nullptr; }
