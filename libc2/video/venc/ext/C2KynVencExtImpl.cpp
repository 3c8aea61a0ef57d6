// Connects the encoder component to its optional features through a set of bound callbacks. The
// constructor registers a creator and a switch parameter for each feature; onInit then turns on
// the switches implied by the configuration, creates the features whose switch is on, and
// initialises them. From then on each work item is passed through the live features by the
// preprocess, process and postprocess hooks, with a colour conversion at the end of preprocess.
// The switches sit in the shared interface object, so they are written under its lock and, where
// there is a facade, inside readLocked. A switch set after onInit has no effect on which features
// exist until createFeatureImpl runs again.
#define LOG_TAG "C2KynVencExt"

#include "C2KynVencExtImpl.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <cutils/properties.h>
#include <log/log.h>
#include <vcodec/util/Memory.h>

#include "C2KynLog.h"
#include "C2KynVencExtIntfImpl.h"
#include "C2KynVencExtRepo.h"
#include "C2KynVencIntfImpl.h"
#include "C2KynVencLog.h"
#include "features/FrameLvlQpImpl.h"
#include "features/HdrImpl.h"
#include "features/HeifImpl.h"
#include "features/HfvrImpl.h"
#include "features/HighqualityImpl.h"
#include "features/QpmapImpl.h"
#include "features/SmvrImpl.h"
#include "features/SvrImpl.h"
#include "features/VilteImpl.h"
#include "features/WechatImpl.h"
#include "features/WfdImpl.h"

namespace android {
namespace c2kynvenc {

using namespace c2kynfeature;

namespace {

constexpr char kWechatWhitelistKey[] = "vendor.kyn.ext.venc.wechat.feature-on";
constexpr char kVendorPrefix[] = "vendor.";
// A switch parameter is recognised by this ending; createFeatureImpl strips it and the prefix to
// get the factory key.
constexpr char kFeatureOnSuffix[] = ".feature-on";

// Registers the creator of feature T under |key| and its switch type P with the updater.
template <typename T, typename P>
void RegisterFeature(const std::shared_ptr<C2KynVencFeatureFactory>& factory,
                     ReflectedParamUpdater& updater, const char* key) {
    // The creator has to be owned by a shared_ptr, because registerObject calls shared_from_this.
    // The temporary pointer may go at the end of the statement, since the factory's map then holds
    // the creator.
    std::shared_ptr<C2KynVencFeatureFactory> owner = factory;
    std::make_shared<C2KynVencFeatureFactory::CreatorImpl<T>>(owner)->registerObject(key);
    // Uses the same key as the creator, which lets createFeatureImpl go from a parameter's name to
    // the feature.
    updater.addStandardParam<P>(key, C2ParamDescriptor::IS_READ_ONLY);
}

// An unset property reads as "0". The value goes through atoi, so text such as "true" counts as
// off and any nonzero number as on.
bool PropertyIsOn(const char* key) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "0");
    return atoi(value) != 0;
}

}  // namespace

// mPowerHal receives this while the object is still under construction, and it also receives
// mLogLevel, which therefore has to be declared ahead of it: members are initialised in
// declaration order, whatever the order of this list.
ExtImpl::ExtImpl(const std::shared_ptr<ExtParam>& param, const std::shared_ptr<ExtIntfImpl>& intf,
                 const std::shared_ptr<C2Component::Traits>& traits)
    : mLogLevel(c2kynvenc::EnableMoreLog("1")),
      mIntf(intf),
      mParamUpdater(std::make_shared<ReflectedParamUpdater>()),
      mPowerHal(this, mLogLevel) {
    mParam = param;
    mColorConfigUtil.mLogLevel = c2kynvenc::EnableMoreLog("1");
    // Read once per instance, so changing the property affects only components created later.
    mBufferNaming = PropertyIsOn("vendor.kyn.c2.venc.debug.buffer");
    if (mBufferNaming && !mMemoryDevice) {
        mMemoryDevice = std::make_shared<vcodec::util::MemoryDevice>(false);
    }
    if (traits) {
        KLOGD(1, "%s: name=%s, kind=%d, domain=%d, mediaType=%s", "ExtImpl", traits->name.c_str(),
              (int)traits->kind, (int)traits->domain, traits->mediaType.c_str());
    }

    // The callbacks bind the raw this pointer and do not keep the object alive, so none may be
    // called after its destruction.
    mOnInit = std::bind(&ExtImpl::onInit, this, std::placeholders::_1);
    mOnRelease = std::bind(&ExtImpl::onRelease, this);
    mProcess = std::bind(&ExtImpl::process, this, std::placeholders::_1, std::placeholders::_2,
                         std::placeholders::_3);
    mPreprocess =
            std::bind(&ExtImpl::preprocess, this, std::placeholders::_1, std::placeholders::_2);
    mPostprocess =
            std::bind(&ExtImpl::postprocess, this, std::placeholders::_1, std::placeholders::_2);
    mPostprocessAsyncS1 = std::bind(&ExtImpl::postprocessAsyncS1, this, std::placeholders::_1,
                                    std::placeholders::_2);
    mPostprocessAsyncS2 = std::bind(&ExtImpl::postprocessAsyncS2, this, std::placeholders::_1,
                                    std::placeholders::_2);
    // These hooks have no handler here, so a caller has to test them before calling.
    mOnStart = nullptr;
    mOnStop = nullptr;
    mOnReset = nullptr;
    mOnCancel = nullptr;
    mOnFlush_sm = nullptr;
    mDrain = nullptr;

    mParamUpdater->clear();
    mFeatureFactory = std::make_shared<C2KynVencFeatureFactory>();
    ReflectedParamUpdater& updater = *mParamUpdater;
    // Each call ties a key to a feature class and its switch type. A new feature needs its own
    // call here: without the creator obtain returns null, and without the switch type the updater
    // has no such parameter to report.
    RegisterFeature<SvrImpl, C2StreamKynExtSvrTuning>(mFeatureFactory, updater, kKeySvr);
    RegisterFeature<VilteImpl, C2StreamKynExtVencVilteTuning>(mFeatureFactory, updater, kKeyVilte);
    RegisterFeature<SmvrImpl, C2StreamKynExtSmvrTuning>(mFeatureFactory, updater, kKeySmvr);
    RegisterFeature<HfvrImpl, C2StreamKynExtHfvrTuning>(mFeatureFactory, updater, kKeyHfvr);
    RegisterFeature<HdrImpl, C2StreamKynExtHdrTuning>(mFeatureFactory, updater, kKeyHdr);
    RegisterFeature<WfdImpl, C2StreamKynExtWfdTuning>(mFeatureFactory, updater, kKeyWfd);
    RegisterFeature<HeifImpl, C2StreamKynExtHeifEncTuning>(mFeatureFactory, updater, kKeyHeif);
    RegisterFeature<WechatImpl, C2StreamKynExtWechatTuning>(mFeatureFactory, updater, kKeyWechat);
    RegisterFeature<HighqualityImpl, C2StreamKynExtHighqualityTuning>(mFeatureFactory, updater,
                                                                      kKeyHighquality);
    RegisterFeature<QpmapImpl, C2StreamKynExtQpmapTuning>(mFeatureFactory, updater, kKeyQpmap);
    RegisterFeature<FrameLvlQpImpl, C2StreamKynExtFrameLevelQpTuning>(mFeatureFactory, updater,
                                                                      kKeyFrameLevelQp);
}

ExtImpl::~ExtImpl() {
    KLOGD(2, "+ %s():%d\n", "~ExtImpl", __LINE__);
    KLOGD_ANY("%s", "~ExtImpl");
    KLOGD(2, "- %s():%d\n", "~ExtImpl", __LINE__);
    // The performance client library goes with mPowerHal.
}

// Guards the dump and print methods. Besides the interface's own secure flag, the SVR switch also
// counts as secure. Without an interface there is nothing to ask and the answer is false.
bool ExtImpl::isSecure() const {
    if (!mIntf) return false;
    if (mIntf->mSecure) return true;
    return mIntf->mSvr && mIntf->mSvr->featureOn != 0;
}

// Calls the hook on each feature whose creator currently holds one, and skips the rest. The local
// shared_ptr keeps the feature alive during the call.
template <typename Call>
void ExtImpl::forEachLiveFeature(const char* hook, Call call) {
    for (const auto& entry : mFeatureFactory->creators()) {
        if (!entry.second) continue;
        std::shared_ptr<C2KynVenc::FeatureBase> feature = entry.second->get();
        if (!feature) continue;
        KLOGD(2, "%s: %s", hook, entry.first.c_str());
        call(*feature);
    }
}

// Turns on the WeChat switch when the repository has an entry for this uid, looked up as a decimal
// string. Finding the entry is enough; its value is not examined. To influence which features are
// created, this has to run before onInit.
c2_status_t ExtImpl::handleWhitelist(uint32_t uid, int32_t /*pid*/) {
    if (!mIntf || !mIntf->mRepo || !mIntf->facade()) return C2_NOT_FOUND;
    std::unique_lock<std::mutex> lock = mIntf->lock();
    std::string value;
    if (mIntf->mRepo->getWhitelist(std::to_string(uid), kWechatWhitelistKey, value) != C2_OK) {
        return C2_NOT_FOUND;
    }
    // The switch objects live in the encoder interface: written under its lock too, so that a
    // client's query or config never meets a half-done write.
    mIntf->facade()->readLocked([this] {
        if (mIntf->mWechat) mIntf->mWechat->featureOn = 1;
    });
    return C2_OK;
}

// The order matters: switches first, then createFeatureImpl, which reads them, then the onInit of
// the features it created. Status codes from the features and a failed CPU boost do not change the
// result, which is C2_OK.
c2_status_t ExtImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) {
    KLOGD(2, "onInit: mChipName %s", mParam ? mParam->mChipName.c_str() : "");
    if (mIntf) {
        // Held only for this block. createFeatureImpl takes the same lock, and a std::mutex locked
        // twice by one thread would deadlock.
        std::unique_lock<std::mutex> lock = mIntf->lock();
        const std::shared_ptr<C2KynVencIntfImpl>& facade = mIntf->facade();
        // The starting values below apply when there is no facade or a parameter is absent; with
        // them neither SMVR nor HFVR is chosen.
        float timeStretch = 1.0f;
        float operatingRate = 0.0f;
        float frameRate = 0.0f;
        if (facade) {
            if (auto p = facade->getTimeStretch()) timeStretch = p->value;
            if (auto p = facade->getOperatingRate()) operatingRate = p->value;
            if (auto p = facade->getFrameRate()) frameRate = p->value;
        }
        // The two cases exclude each other. A stretch of 4.0 selects SMVR; a stretch of 1.0 with
        // operating rate and frame rate both at 120 selects HFVR; 120 with an operating rate of 60
        // selects neither.
        const bool smvr = timeStretch > 1.0f;
        const bool hfvr = operatingRate >= 120.0f && frameRate >= 120.0f && timeStretch == 1.0f;
        const bool wechat = PropertyIsOn("vendor.kyn.c2.venc.wechat.recording");
        // Only ever sets a switch to 1, so one already turned on by the client or by
        // handleWhitelist stays on.
        auto write = [&] {
            if (smvr && mIntf->mSmvr) mIntf->mSmvr->featureOn = 1;
            if (hfvr && mIntf->mHfvr) mIntf->mHfvr->featureOn = 1;
            if (wechat && mIntf->mWechat) mIntf->mWechat->featureOn = 1;
        };
        if (facade) {
            facade->readLocked(write);
        } else {
            write();
        }
        if (smvr) KLOGD(1, "SMVR feature on from timeStretch, mTimeStretch: %f", timeStretch);
        if (hfvr) KLOGD(1, "HFVR feature on from framerate, framerate: %f", frameRate);
        if (wechat) KLOGD(2, "wechat property on");
    }

    createFeatureImpl();

    forEachLiveFeature("onInit", [&](C2KynVenc::FeatureBase& feature) { feature.onInit(data); });

    // The boost is requested only if WFD is on and the repository supplies both the clusters and
    // the minimum frequencies. A handle of 0 means no lock is held, so a repeated onInit does not
    // request a second one.
    if (mIntf && mIntf->mRepo && mIntf->getParam(&ExtIntfImpl::mWfd) &&
        mIntf->getParam(&ExtIntfImpl::mWfd)->featureOn != 0) {
        std::string clusters;
        std::string frequencies;
        if (mIntf->mRepo->getCodecConfig("cpu.boost.wfd", "cluster", clusters) == C2_OK &&
            mIntf->mRepo->getCodecConfig("cpu.boost.wfd", "minFrequency", frequencies) == C2_OK &&
            mPowerHal.cpuFreqLockHandle() == 0) {
            mPowerHal.enableCpuBoostMode(clusters, frequencies);
            if (mPowerHal.cpuFreqLockHandle() != 0) {
                KLOGD(1, "%s: CPU boost enabled for WFD.", "onInit");
            }
        }
    }
    return C2_OK;
}

// Turns switch parameters into feature objects. Without an interface or facade there are no
// switches to read, and it succeeds without creating anything.
c2_status_t ExtImpl::createFeatureImpl() {
    if (!mIntf || !mIntf->facade()) return C2_OK;
    std::unique_lock<std::mutex> lock = mIntf->lock();
    std::vector<C2Param*> params = mIntf->getParams_l();
    // Drops the null entries, so the updater is given only parameters that exist.
    params.erase(std::remove(params.begin(), params.end(), nullptr), params.end());
    ReflectedParamUpdater::Dict dict;
    // The values are copied out inside readLocked, so the loop below works on its own copy and
    // creates features outside that call.
    mIntf->facade()->readLocked([&] { dict = mParamUpdater->getParams(params); });

    const size_t prefix = strlen(kVendorPrefix);
    const size_t suffix = strlen(kFeatureOnSuffix);
    for (const auto& entry : dict) {
        const std::string& name = entry.first;
        C2Value value;
        uint32_t on = 0;
        // Only fields holding a 32-bit unsigned number can be switches; others are passed over.
        if (!entry.second.find(&value) || value.type() != C2Value::UINT32 || !value.get(&on)) {
            continue;
        }
        if (name.size() < suffix ||
            name.compare(name.size() - suffix, suffix, kFeatureOnSuffix) != 0 || on == 0) {
            continue;
        }
        KLOGD(2, "%s is %u", name.c_str(), on);
        // The prefix is 7 characters and the suffix 11, so "vendor.abc.feature-on" with 21 leaves
        // the 3 characters "abc". A name of 18 or fewer has nothing in between and gets the key
        // "null".
        const std::string key = name.size() > prefix + suffix
                                        ? name.substr(prefix, name.size() - prefix - suffix)
                                        : std::string("null");
        std::shared_ptr<C2KynVenc::FeatureBase> feature = mFeatureFactory->obtain(key);
        if (feature) {
            // Set here so that the feature has its interface before onInit is called on it.
            feature->setIntf(std::static_pointer_cast<C2KynVenc::PlatformIntf>(mIntf));
        } else {
            // An unknown key is logged and the remaining switches are still handled.
            KLOGE("Feature extension not registered: %s", key.c_str());
        }
    }
    return C2_OK;
}

// Features run first, so the conversion works on the input as they left it. They are called even
// when work is null or has no input buffer, so an override must cope with that.
void ExtImpl::preprocess(const std::unique_ptr<C2Work>& work,
                         const std::shared_ptr<C2BlockPool>& pool) {
    forEachLiveFeature("preprocess",
                       [&](C2KynVenc::FeatureBase& feature) { feature.preprocess(work, pool); });
    if (!work || work->input.buffers.empty() || !work->input.buffers.front()) return;
    std::shared_ptr<C2Buffer> dst;
    // On failure the work is marked corrupted and no buffer is added.
    if (doColorConvert(work->input.buffers.front(), dst) != C2_OK) {
        work->result = C2_CORRUPTED;
        return;
    }
    // The converted picture is appended, so the original stays at the front and the converted one
    // is at the back.
    work->input.buffers.push_back(dst);
    KLOGD(2, "%s: convert success", "preprocess");
}

void ExtImpl::process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool,
                      const std::shared_ptr<vcodec::Buffer>& buffer) {
    forEachLiveFeature("process", [&](C2KynVenc::FeatureBase& feature) {
        feature.process(work, pool, buffer);
    });
}

void ExtImpl::postprocess(const std::unique_ptr<C2Work>& work,
                          const std::shared_ptr<C2BlockPool>& pool) {
    forEachLiveFeature("postprocess",
                       [&](C2KynVenc::FeatureBase& feature) { feature.postprocess(work, pool); });
}

// Gives back the boost onInit may have taken; it is also called when none was taken. The features
// get no call from here.
void ExtImpl::onRelease() { mPowerHal.disableCpuBoostMode(); }

}  // namespace c2kynvenc
}  // namespace android
