// Declares the parameters that describe a component: its name, aliases, kind, domain, media types,
// buffer types and output pools. The constructor derives the input and output sides from the kind
// and domain and adds the parameters to the C2InterfaceHelper base, which then answers queries for
// them. The remaining methods are optional declarations that a component's interface calls to
// state that it has no references, delay or time stretch, each by adding constants. Each is meant
// to be called once, since the base refuses a parameter that is already declared.
#define LOG_TAG "SimpleC2Interface"

#include <SimpleC2Interface.h>

#include <log/log.h>

namespace android {

namespace {

// The media type of raw pictures in a domain.
const char* RawMediaType(C2Component::domain_t domain) {
    // Audio has its own raw type, and any domain other than image and audio is treated as video.
    return domain == C2Component::DOMAIN_IMAGE   ? "image/raw"
           : domain == C2Component::DOMAIN_AUDIO ? "audio/raw"
                                                 : "video/raw";
}

// Accepts whatever ids the client wrote; the value is already stored when the setter runs, so
// there is nothing left to do.
C2R AnyPoolIds(bool, C2P<C2PortBlockPoolsTuning::output>&) { return C2R::Ok(); }

template <typename T>
std::shared_ptr<T> StringParam(const C2String& text) {
    // One element more than the text leaves room for the terminating zero, so "abc" takes 4.
    return T::AllocShared(text.size() + 1, text.c_str());
}

}  // namespace

SimpleC2Interface<void>::BaseParams::BaseParams(const std::shared_ptr<C2ReflectorHelper>& reflector,
                                                C2String name, C2Component::kind_t kind,
                                                C2Component::domain_t domain, C2String mediaType,
                                                std::vector<C2String> aliases)
    : C2InterfaceHelper(reflector) {
    addParameter(DefineParam(mName, C2_PARAMKEY_COMPONENT_NAME)
                         .withConstValue(StringParam<C2ComponentNameSetting>(name))
                         .build());

    C2String aliasList;
    for (const C2String& alias : aliases) {
        // The comma goes in only once the list has text, so "a" and "b" become "a,b" with none at
        // the front.
        aliasList += (aliasList.empty() ? "" : ",") + alias;
    }
    addParameter(DefineParam(mAliases, C2_PARAMKEY_COMPONENT_ALIASES)
                         .withConstValue(StringParam<C2ComponentAliasesSetting>(aliasList))
                         .build());

    addParameter(DefineParam(mKind, C2_PARAMKEY_COMPONENT_KIND)
                         .withConstValue(new C2ComponentKindSetting(kind))
                         .build());
    addParameter(DefineParam(mDomain, C2_PARAMKEY_COMPONENT_DOMAIN)
                         .withConstValue(new C2ComponentDomainSetting(domain))
                         .build());

    // An encoder takes raw pictures and gives the coded media type; anything else the reverse.
    bool encoder = kind == C2Component::KIND_ENCODER;
    C2String raw = RawMediaType(domain);
    // For a video encoder of "video/avc" the input is "video/raw" and the output "video/avc"; a
    // decoder of the same type has the two swapped.
    addParameter(DefineParam(mInputMediaType, C2_PARAMKEY_INPUT_MEDIA_TYPE)
                         .withConstValue(StringParam<C2PortMediaTypeSetting::input>(
                                 encoder ? raw : mediaType))
                         .build());
    addParameter(DefineParam(mOutputMediaType, C2_PARAMKEY_OUTPUT_MEDIA_TYPE)
                         .withConstValue(StringParam<C2PortMediaTypeSetting::output>(
                                 encoder ? mediaType : raw))
                         .build());

    bool audio = domain == C2Component::DOMAIN_AUDIO;
    // Raw audio is a plain run of bytes, while raw pictures need graphic buffers. The coded side
    // below is linear in every domain.
    C2BufferData::type_t rawType = audio ? C2BufferData::LINEAR : C2BufferData::GRAPHIC;
    addParameter(DefineParam(mInputFormat, C2_PARAMKEY_INPUT_STREAM_BUFFER_TYPE)
                         .withConstValue(new C2StreamBufferTypeSetting::input(
                                 0u, encoder ? rawType : C2BufferData::LINEAR))
                         .build());
    addParameter(DefineParam(mOutputFormat, C2_PARAMKEY_OUTPUT_STREAM_BUFFER_TYPE)
                         .withConstValue(new C2StreamBufferTypeSetting::output(
                                 0u, encoder ? C2BufferData::LINEAR : rawType))
                         .build());

    // The only parameter of this constructor with a setter; the others are constants. It starts
    // with no pool ids. Declaring the first element's field is enough, as the base maps the fields
    // of later elements onto it.
    addParameter(DefineParam(mOutputPoolIds, C2_PARAMKEY_OUTPUT_BLOCK_POOLS)
                         .withDefault(C2PortBlockPoolsTuning::output::AllocShared(0u))
                         .withFields({C2F(mOutputPoolIds, m.values[0]).any()})
                         .withSetter(AnyPoolIds)
                         .build());
}

void SimpleC2Interface<void>::BaseParams::noPrivateBuffers() {
    // The stand-in has no private allocators or pools to describe.
}

// States that the component keeps no input buffer for later use: age and count are both zero. In
// each value the first argument is the stream and the second the setting.
void SimpleC2Interface<void>::BaseParams::noInputReferences() {
    addParameter(DefineParam(mMaxInputReferenceAge, C2_PARAMKEY_INPUT_MAX_REFERENCE_AGE)
                         .withConstValue(new C2StreamMaxReferenceAgeTuning::input(0u, 0u))
                         .build());
    addParameter(DefineParam(mMaxInputReferenceCount, C2_PARAMKEY_INPUT_MAX_REFERENCE_COUNT)
                         .withConstValue(new C2StreamMaxReferenceCountTuning::input(0u, 0u))
                         .build());
}

// The same promise for the output side, under the output keys, so a component can make either one
// without the other.
void SimpleC2Interface<void>::BaseParams::noOutputReferences() {
    addParameter(DefineParam(mMaxOutputReferenceAge, C2_PARAMKEY_OUTPUT_MAX_REFERENCE_AGE)
                         .withConstValue(new C2StreamMaxReferenceAgeTuning::output(0u, 0u))
                         .build());
    addParameter(DefineParam(mMaxOutputReferenceCount, C2_PARAMKEY_OUTPUT_MAX_REFERENCE_COUNT)
                         .withConstValue(new C2StreamMaxReferenceCountTuning::output(0u, 0u))
                         .build());
}

// Fixes both the delay a client may ask for and the one the component reports at zero, so the two
// cannot disagree.
void SimpleC2Interface<void>::BaseParams::noInputLatency() {
    addParameter(DefineParam(mRequestedInputDelay, C2_PARAMKEY_INPUT_DELAY_REQUEST)
                         .withConstValue(new C2PortRequestedDelayTuning::input(0u))
                         .build());
    addParameter(DefineParam(mActualInputDelay, C2_PARAMKEY_INPUT_DELAY)
                         .withConstValue(new C2PortActualDelayTuning::input(0u))
                         .build());
}

// Concerns only the delay inside the component; the input delay is declared separately by
// noInputLatency().
void SimpleC2Interface<void>::BaseParams::noPipelineLatency() {
    addParameter(DefineParam(mActualPipelineDelay, C2_PARAMKEY_PIPELINE_DELAY)
                         .withConstValue(new C2ActualPipelineDelayTuning(0u))
                         .build());
}

void SimpleC2Interface<void>::BaseParams::noTimeStretch() {
    // A ratio of 1 means that time runs at its normal speed.
    addParameter(DefineParam(mTimeStretch, C2_PARAMKEY_TIME_STRETCH)
                         .withConstValue(new C2ComponentTimeStretchTuning(1.0f))
                         .build());
}

}  // namespace android
