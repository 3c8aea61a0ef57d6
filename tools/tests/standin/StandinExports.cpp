// The entry points of the stand-in encoder library, named and typed as the product's.
#include "StandinFactory.h"

#include <log/log.h>

using kyn::enccore::Codec;
using kyn::standin::StandinFactory;

// Name is pasted into both symbols, so Avc gives CreateCodec2AvcFactory and
// DestroyCodec2AvcFactory with C linkage. The caller owns the factory and gives it back through
// the Destroy function, which matches the new here with a delete.
#define KYN_STANDIN_FACTORY(Name, mediaType, codec, secure)          \
    extern "C" ::C2ComponentFactory* CreateCodec2##Name##Factory() { \
        return new StandinFactory(mediaType, codec, secure);         \
    }                                                                \
    extern "C" void DestroyCodec2##Name##Factory(::C2ComponentFactory* factory) { delete factory; }

// The plain and secure variants share media type and codec; the flag only changes the component
// name.
KYN_STANDIN_FACTORY(Avc, "video/avc", Codec::kH264, false)
KYN_STANDIN_FACTORY(AvcSec, "video/avc", Codec::kH264, true)
KYN_STANDIN_FACTORY(Hevc, "video/hevc", Codec::kHevc, false)
KYN_STANDIN_FACTORY(HevcSec, "video/hevc", Codec::kHevc, true)
KYN_STANDIN_FACTORY(Mpeg4, "video/mp4v-es", Codec::kMpeg4, false)
KYN_STANDIN_FACTORY(H263, "video/3gpp", Codec::kH263, false)
KYN_STANDIN_FACTORY(Heif, "image/vnd.android.heic", Codec::kHevc, false)

extern "C" ::C2ComponentFactory* CreateCodec2Factory() {
    ALOGE("in %s, We should never be here.", __func__);
    return nullptr;
}

extern "C" void DestroyCodec2Factory(::C2ComponentFactory* factory) {
    ALOGE("in %s", __func__);
    // Deleting null does nothing, so the result of CreateCodec2Factory may be passed here.
    delete factory;
}
