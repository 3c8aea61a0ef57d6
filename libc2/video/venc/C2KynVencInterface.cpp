// Builds the full encoder interface on top of a live codec: settings come from the repository,
// then the codec is initialised and asked for its formats and limits, and the parameters are
// declared from the answers. The outcome is left in mCodecInitialized, which the creator has to
// check before it calls setup. setup then links the platform part to the finished object and
// stores the hooks that return the instance counts. The destructor shuts the codec down and runs
// the hooks that are still set.
#define LOG_TAG "C2KynVenc"

#include "C2KynVencInterface.h"

#include <errno.h>
#include <stdlib.h>

#include <cutils/properties.h>
#include <cutils/trace.h>
#include <C2KynLog.h>
#include <log/log.h>
#include <media/stagefright/foundation/MediaDefs.h>

#include "C2KynVencExtIntfImpl.h"
#include "C2KynVencExtRepo.h"
#include "C2KynVencIntfImpl.h"
#include "C2KynVencLog.h"
#include "C2KynVencPlatformIntf.h"

namespace android {
namespace {

constexpr uint64_t kTraceTagVideo = 0x200;

// Ends a trace section on every way out of a scope.
class ScopedTrace {
public:
    ScopedTrace(bool enabled, const char* name)
        : mActive(enabled && atrace_is_tag_enabled(kTraceTagVideo)) {
        if (mActive) atrace_begin(kTraceTagVideo, name);
    }
    ~ScopedTrace() {
        if (mActive) atrace_end(kTraceTagVideo);
    }
    // A copy would end the same section twice.
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    const bool mActive;
};

// Null traits are replaced by a static default, because the base initialisers read four fields
// before the constructor body could test the pointer.
const C2Component::Traits& TraitsOf(const std::shared_ptr<C2Component::Traits>& traits) {
    static const C2Component::Traits kNone;
    return traits ? *traits : kNone;
}

// "1" counts as set. An absent property, "0" and a word such as "true" do not, since atoi gives 0
// for them.
bool PropertyIsSet(const char* key) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "0");
    return atoi(value) != 0;
}

// A positive power of two written in decimal, or 0: the encoder's alignment arithmetic is only
// right for powers of two.
uint32_t ParseWidthAlignment(const std::string& text, bool* valid) {
    errno = 0;
    char* end = nullptr;
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, so 16 passes, while 24 & 23
    // is 16, so 24 returns 0 with *valid false. The upper bound 0x80000000 is the largest power of
    // two that fits the uint32_t result.
    const long long value = strtoll(text.c_str(), &end, 10);
    *valid = !text.empty() && errno == 0 && end != nullptr && *end == '\0' && value > 0 &&
             value <= 0x80000000LL && (value & (value - 1)) == 0;
    return *valid ? static_cast<uint32_t>(value) : 0u;
}

}  // namespace

C2KynVenc::IntfImpl::IntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector,
                              std::shared_ptr<C2Component::Traits> traits,
                              std::shared_ptr<c2kynvenc::ExtRepo> repo, std::string driverIntf)
    : SimpleC2Interface<void>::BaseParams(reflector, TraitsOf(traits).name, TraitsOf(traits).kind,
                                          TraitsOf(traits).domain, TraitsOf(traits).mediaType) {
    mLogLevel = c2kynvenc::EnableMoreLog("1");
    mSystrace = PropertyIsSet("vendor.kyn.c2.venc.systrace");
    ScopedTrace trace(mSystrace, "IntfImpl");
    noPrivateBuffers();
    noInputReferences();
    noOutputReferences();
    KLOGD(2, "+ %s():%d\n", "IntfImpl", __LINE__);

    // A private copy, made even from null traits, so that later code and the destructor can use
    // mTraits without a test.
    mTraits = std::make_shared<C2Component::Traits>(TraitsOf(traits));
    KLOGD(1, "%s: name=%s, kind=%d, domain=%d, mediaType=%s, driverIntf=%s", "IntfImpl",
          mTraits->name.c_str(), (int)mTraits->kind, (int)mTraits->domain,
          mTraits->mediaType.c_str(), driverIntf.c_str());
    mIsProprietary = driverIntf == "proprietary";
    // An empty record stands in until readProfileLevel replaces it with the codec's own, so the
    // pointer is not null in between.
    mSupportedProfileLevel = std::make_shared<vcodec::SupportedProfileLevel>();
    if (repo) readCodecSettings(repo);

    mCodecInitialized.store(false, std::memory_order_release);
    const std::string codecName = mTraits->name + "." + driverIntf;
    mVCodec = std::make_shared<vcodec::VCodec>(codecName.c_str());
    mCallback.reset();
    mConfig.reset();
    mCapabilities.reset();
    // On failure the parameters below are not declared and mFacade and mPlatformIntf stay null,
    // which setup checks.
    if (!initCodec()) return;

    // Level 0 lets the encoder derive the level at start for these formats.
    const std::string& mediaType = mTraits->mediaType;
    const std::vector<unsigned int>& profiles = mSupportedProfileLevel->profiles;
    const std::vector<unsigned int>& levels = mSupportedProfileLevel->levels;
    // The last listed profile serves as default, or 0 when the list is empty; the level follows
    // the same rule for formats without a derived level.
    const uint32_t defaultProfile = profiles.empty() ? 0u : profiles.back();
    const bool derivedLevel = mediaType == MEDIA_MIMETYPE_VIDEO_AVC ||
                              mediaType == MEDIA_MIMETYPE_VIDEO_HEVC ||
                              mediaType == MEDIA_MIMETYPE_VIDEO_MPEG4;
    const uint32_t defaultLevel = derivedLevel || levels.empty() ? 0u : levels.back();
    // Sizes advance in steps of 2 unless the property asks for the codec's own alignment.
    uint32_t widthStep = 2, heightStep = 2;
    if (PropertyIsSet("vendor.kyn.c2.venc.use_driver_step")) {
        widthStep = mSupportedProfileLevel->widthAlignment;
        heightStep = mSupportedProfileLevel->heightAlignment;
    }

    addSizeRateParameters(defaultProfile, defaultLevel, widthStep, heightStep);
    addFormatColorParameters(widthStep, heightStep);
    addPlatformParameters(reflector, repo);
    KLOGD(2, "- %s():%d\n", "IntfImpl", __LINE__);
}

void C2KynVenc::IntfImpl::readCodecSettings(const std::shared_ptr<c2kynvenc::ExtRepo>& repo) {
    std::string value;
    // The comparison is exact: "True", "1" or an absent setting all mean no swapping.
    const bool swap = repo->getCodecConfig(mTraits->name, "canSwapWidthHeight", value) == C2_OK &&
                      value == "true";
    mCanSwapWidthHeight.store(swap, std::memory_order_release);
    if (repo->getCodecConfig(mTraits->name, "minWidthAlignment", value) == C2_OK) {
        bool valid = false;
        // An invalid text stores 0. When the setting is absent, the member keeps its initial
        // value.
        mMinWidthAlignment = ParseWidthAlignment(value, &valid);
        if (!valid) {
            KLOGE("minWidthAlignment \"%s\" of %s is not a power of two; ignored.", value.c_str(),
                  mTraits->name.c_str());
        }
    }
}

bool C2KynVenc::IntfImpl::initCodec() {
    if (mVCodec->Initialize(mCallback, mConfig, mCapabilities) != 0) {
        KLOGE("initVCodec failed.");
        return false;
    }
    // Set before the queries below, because readProfileLevel reports failure by clearing it.
    // Setting it afterwards would hide that failure.
    mCodecInitialized.store(true, std::memory_order_release);
    // Without capabilities, a store or a profile/level record the interface cannot be set up:
    // refused like a codec that did not initialise.
    if (!mCapabilities) {
        KLOGE("mCapabilities is null.");
        mCodecInitialized.store(false, std::memory_order_release);
        return false;
    }
    uint32_t codecFormat = vcodec::kNoEntry;
    if (mCapabilities->queryIndexFromMine) {
        codecFormat = mCapabilities->queryIndexFromMine(mTraits->mediaType);
    }
    // An unknown media type is just logged here. The interface is refused later if the codec has
    // no profile/level record for it.
    if (codecFormat == vcodec::kNoEntry) {
        KLOGE("not supported media type: %s", mTraits->mediaType.c_str());
    }
    readInputFormats();
    readProfileLevel(codecFormat);
    if (!mCodecInitialized.load(std::memory_order_acquire)) return false;
    if (!mConfig) {
        KLOGE("mConfig is null.");
        mCodecInitialized.store(false, std::memory_order_release);
        return false;
    }
    mConfig->setValue({"output.media-type"}, static_cast<uint32_t>(codecFormat), false);
    return true;
}

void C2KynVenc::IntfImpl::readInputFormats() {
    KLOGD(2, "List of the supported formats:");
    const std::string& mediaType = mTraits->mediaType;
    const bool noRgb =
            mediaType == MEDIA_MIMETYPE_VIDEO_MPEG4 || mediaType == MEDIA_MIMETYPE_VIDEO_H263;
    vcodec::SupportedTypeRet inputs;
    // Each query function may be unset, so it is tested before the call. Without an answer the
    // format list simply stays empty.
    if (mCapabilities->getSupportedInputType) inputs = mCapabilities->getSupportedInputType();
    if (inputs && mCapabilities->queryFormatTypeByIndex) {
        for (unsigned int code : *inputs) {
            const unsigned int format = mCapabilities->queryFormatTypeByIndex(code);
            // The codec's own codes are mapped to pixel formats first; a code with no mapping is
            // dropped.
            if (format == vcodec::kNoEntry) continue;
            // RGBA 8888, RGB 888, BGRA 8888 and RGBA 1010102.
            if (noRgb && (format == 1 || format == 3 || format == 5 || format == 43)) continue;
            KLOGD(2, "  input format: 0x%X", code);
            // These formats later become the values a client may choose as pixel format.
            mSupportedInputFormats.push_back(static_cast<int>(format));
        }
    }
    vcodec::SupportedTypeRet outputs;
    if (mCapabilities->getSupportedOutputType) outputs = mCapabilities->getSupportedOutputType();
    if (outputs) {
        for (unsigned int code : *outputs) KLOGD(2, "  output format: 0x%X", code);
    }
}

void C2KynVenc::IntfImpl::readProfileLevel(uint32_t codecFormat) {
    std::vector<unsigned int> request{codecFormat};
    vcodec::SupportedProfilelevelRet records;
    if (mCapabilities->getSupportedProfileLevel) {
        records = mCapabilities->getSupportedProfileLevel(request);
    }
    // The list, its first entry and the query itself may each be absent. The size ranges depend on
    // this record, so the flag is cleared and initCodec gives up.
    if (!records || records->empty() || !records->front()) {
        KLOGE("no profile/level record for media type %s.", mTraits->mediaType.c_str());
        mCodecInitialized.store(false, std::memory_order_release);
        return;
    }
    mSupportedProfileLevel = records->front();
    const vcodec::SupportedProfileLevel& record = *mSupportedProfileLevel;
    for (unsigned int profile : record.profiles) KLOGD(2, "Supported profile: %u", profile);
    for (unsigned int level : record.levels) KLOGD(2, "Supported level: %u", level);
    KLOGD(1, "Supported resolution: max(width %u, height %u), min(width %u, height %u)",
          record.maxWidth, record.maxHeight, record.minWidth, record.minHeight);
    KLOGD(1, "Alignment required for input buffer: width %u, height %u", record.widthAlignment,
          record.heightAlignment);
}

void C2KynVenc::IntfImpl::addPlatformParameters(const std::shared_ptr<C2ReflectorHelper>& reflector,
                                                const std::shared_ptr<c2kynvenc::ExtRepo>& repo) {
    // The facade comes first because the platform part is built around it. It cannot point back to
    // this object yet: no shared pointer to it exists during construction, so setup adds the link.
    mFacade = std::make_shared<C2KynVencIntfImpl>();
    mPlatformIntf = std::make_shared<c2kynvenc::ExtIntfImpl>(reflector, mFacade, mTraits, repo);
    for (const std::shared_ptr<C2InterfaceHelper::ParamHelper>& param :
         mPlatformIntf->getPlatformParameters()) {
        addParameter(param);
    }
}

// Call once the object is held by a shared pointer, passing that pointer as self.
void C2KynVenc::IntfImpl::setup(std::shared_ptr<IntfImpl> self, InstanceHook releaseHook,
                                InstanceHook debugHook) {
    // Stored before the check below, so that the destructor returns the counts even when setup
    // stops early.
    mReleaseHook = std::move(releaseHook);
    mDebugHook = std::move(debugHook);
    if (!mFacade || !mPlatformIntf) {
        KLOGE("setup of an interface whose codec did not initialise.");
        return;
    }
    mFacade->mIntf = self;
    std::shared_ptr<C2KynVenc::PlatformIntf> platform = mPlatformIntf;
    platform->overrideParameters();
}

// Gives the limit count back ahead of destruction, so that a new instance can be created while
// this object is still referenced. The debug count stays until the destructor.
void C2KynVenc::IntfImpl::decreaseInstanceOnRelease() {
    KLOGD(2, "+ %s():%d\n", "decreaseInstanceOnRelease", __LINE__);
    if (mReleaseHook) {
        InstanceHook hook = std::move(mReleaseHook);
        // A moved-from function object may still test as set. Clearing it before the call ensures
        // that neither a second release nor the destructor returns the count again.
        mReleaseHook = nullptr;
        hook(mTraits->name);
    }
    KLOGD(2, "- %s():%d\n", "decreaseInstanceOnRelease", __LINE__);
}

C2KynVenc::IntfImpl::~IntfImpl() {
    KLOGD(2, "+ %s():%d\n", "~IntfImpl", __LINE__);
    // The codec goes first: returning the count earlier could admit a new instance while this
    // codec still holds its resources.
    if (mVCodec) mVCodec->Destroy();
    // Empty if the count already went back on release, or if setup never ran.
    if (mReleaseHook) mReleaseHook(mTraits->name);
    if (mDebugHook) mDebugHook(mTraits->name);
    KLOGD(1, "VCodec destroyed.");
    KLOGD(2, "- %s():%d\n", "~IntfImpl", __LINE__);
}

}  // namespace android
