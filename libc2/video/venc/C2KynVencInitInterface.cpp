/*
 * Declares an encoder interface that opens no codec, for callers that need just the component's
 * identity and fixed properties. The base class takes name, kind, domain and media type from the
 * traits, and the constructor adds two constant parameters.
 */
#include "C2KynVencInitInterface.h"

#include <stdlib.h>

#include <cutils/properties.h>
#include <cutils/trace.h>

#include "C2KynVencLog.h"

namespace android {
namespace {

constexpr uint64_t kTraceTagVideo = 0x200;

// Null traits yield a static default object, so the base initialisers can read fields without a
// test. The returned reference is good as long as the shared pointer passed in keeps its object.
const C2Component::Traits& TraitsOf(const std::shared_ptr<C2Component::Traits>& traits) {
    static const C2Component::Traits kNone;
    return traits ? *traits : kNone;
}

}  // namespace

C2KynVenc::IntfInitImpl::IntfInitImpl(const std::shared_ptr<C2ReflectorHelper>& reflector,
                                      std::shared_ptr<C2Component::Traits> traits)
    : SimpleC2Interface<void>::BaseParams(reflector, TraitsOf(traits).name, TraitsOf(traits).kind,
                                          TraitsOf(traits).domain, TraitsOf(traits).mediaType) {
    mLogLevel = c2kynvenc::EnableMoreLog("1");
    char systrace[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.kyn.c2.venc.systrace", systrace, "0");
    mSystrace = atoi(systrace) != 0;
    // Decided once, so that begin and end stay paired even if the tag changes in between.
    const bool traced = mSystrace && atrace_is_tag_enabled(kTraceTagVideo);
    if (traced) atrace_begin(kTraceTagVideo, "IntfInitImpl");

    noPrivateBuffers();
    noInputReferences();
    noOutputReferences();
    addParameter(DefineParam(mUsage, C2_PARAMKEY_INPUT_STREAM_USAGE)
                         .withConstValue(new C2StreamUsageTuning::input(0u, 0ull))
                         .build());
    addParameter(DefineParam(mAttrib, C2_PARAMKEY_COMPONENT_ATTRIBUTES)
                         .withConstValue(new C2ComponentAttributesDescriptor(
                                 C2Component::ATTRIB_IS_TEMPORAL))
                         .build());
    if (traced) atrace_end(kTraceTagVideo);
}

C2KynVenc::IntfInitImpl::~IntfInitImpl() = default;

}  // namespace android
