// Hands out heap-allocated encoder factories through C-named functions and takes them back for
// deletion. The per-codec creators funnel through one helper, differing only in media type and
// secure flag, while the init creator calls the constructor directly. A factory belongs to the
// caller until it is passed to a destroy function, and nothing here keeps track of it. The log tag
// has to be defined before log/log.h is included, because that header otherwise supplies its own
// default.
#define LOG_TAG "C2KynVenc"

// The entry points the vendor component store looks up by name: one creation function per media
// type and secure flag, each with its destruction twin, and the init factory's creation function.

#include <string>

#include <log/log.h>
#include <media/stagefright/foundation/MediaDefs.h>

#include "C2KynVencFactory.h"

using android::C2KynVencFactory;
using android::MEDIA_MIMETYPE_IMAGE_ANDROID_HEIC;
using android::MEDIA_MIMETYPE_VIDEO_AVC;
using android::MEDIA_MIMETYPE_VIDEO_H263;
using android::MEDIA_MIMETYPE_VIDEO_HEVC;
using android::MEDIA_MIMETYPE_VIDEO_MPEG4;

// Unmangled names let a lookup by plain string succeed, and default visibility keeps the symbols
// exported even when the library is built with hidden visibility.
#define KYN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

::C2ComponentFactory* NewFactory(const char* function, int line, const char* mediaType,
                                 bool secure) {
    ALOGV("in %s", function);
    // The caller's name and line are passed in so that the abort message points at the entry
    // point, not at this helper.
    LOG_ALWAYS_FATAL_IF(mediaType == nullptr, "%s: derefernce nullptr at %d", function, line);
    // The third argument is true only for the init factory, which is also the only one to receive
    // a CPU boost function.
    return new C2KynVencFactory(mediaType, secure, false, nullptr);
}

}  // namespace

KYN_EXPORT ::C2ComponentFactory* CreateCodec2AvcFactory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_VIDEO_AVC, false);
}

KYN_EXPORT ::C2ComponentFactory* CreateCodec2AvcSecFactory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_VIDEO_AVC, true);
}

KYN_EXPORT ::C2ComponentFactory* CreateCodec2HevcFactory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_VIDEO_HEVC, false);
}

KYN_EXPORT ::C2ComponentFactory* CreateCodec2HevcSecFactory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_VIDEO_HEVC, true);
}

KYN_EXPORT ::C2ComponentFactory* CreateCodec2Mpeg4Factory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_VIDEO_MPEG4, false);
}

KYN_EXPORT ::C2ComponentFactory* CreateCodec2H263Factory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_VIDEO_H263, false);
}

KYN_EXPORT ::C2ComponentFactory* CreateCodec2HeifFactory() {
    return NewFactory(__func__, __LINE__, MEDIA_MIMETYPE_IMAGE_ANDROID_HEIC, false);
}

// The init factory: its interfaces carry only the base parameters and are not counted; its
// components are ordinary ones. It has no destruction function.
KYN_EXPORT ::C2ComponentFactory* CreateCodec2InitFactory(
        std::string mediaType, bool secure, C2KynVencFactory::CpuBoostFunction cpuBoost) {
    ALOGV("in %s", __func__);
    return new C2KynVencFactory(mediaType, secure, true, cpuBoost);
}

// Callers must be ready for null here, as no factory is made.
KYN_EXPORT ::C2ComponentFactory* CreateCodec2Factory() {
    ALOGE("in %s, We should never be here.", __func__);
    return nullptr;
}

// Deletion goes through the base pointer, relying on the virtual destructor of C2ComponentFactory.
KYN_EXPORT void DestroyCodec2AvcFactory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

KYN_EXPORT void DestroyCodec2AvcSecFactory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

KYN_EXPORT void DestroyCodec2HevcFactory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

KYN_EXPORT void DestroyCodec2HevcSecFactory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

KYN_EXPORT void DestroyCodec2Mpeg4Factory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

KYN_EXPORT void DestroyCodec2H263Factory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

KYN_EXPORT void DestroyCodec2HeifFactory(::C2ComponentFactory* factory) {
    ALOGV("in %s", __func__);
    delete factory;
}

// Logs an error but still deletes; the null from CreateCodec2Factory is harmless, since deleting
// null does nothing.
KYN_EXPORT void DestroyCodec2Factory(::C2ComponentFactory* factory) {
    ALOGE("in %s", __func__);
    delete factory;
}
