// The creation function the codec store calls for every codec name.
#include <cstring>
#include <string>

#include <vcodec/v4l2/VCodecV4L2Dec.h>
#include <vcodec/v4l2/VCodecV4L2Enc.h>

// The name alone decides. A null name or one without "v4l2" gives null; "encoder" picks the
// encoder, and the rest become decoders. "v4l2.secure.decoder" gives a secure decoder.
std::shared_ptr<vcodec::VCodecImpl> v4l2_getVCodec(const char* name) {
    const std::string n = name ? name : "";
    if (n.find("v4l2") == std::string::npos) return nullptr;
    const bool secure = n.find("secure") != std::string::npos;
    if (n.find("encoder") != std::string::npos)
        return std::make_shared<vcodec::v4l2::VCodecV4L2Enc>(true, secure, n);
    return std::make_shared<vcodec::v4l2::VCodecV4L2Dec>(false, secure, n);
}
