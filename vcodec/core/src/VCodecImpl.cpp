#include <vcodec/VCodecImpl.h>

namespace vcodec {

VCodecImpl::~VCodecImpl() = default;

}  // namespace vcodec
