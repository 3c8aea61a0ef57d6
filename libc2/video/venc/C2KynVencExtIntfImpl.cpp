// Declares the encoder's platform parameters, checks values set on them, and queues QP maps until
// they are collected. The constructor builds the parameters into a list, then switches some on by
// component name. Static setters that need this object reach it through an address stored in
// mThiz. A QP map set by a client is filed under the timestamp last given to setLatestTs, and
// getQpmapConfigList takes the whole queue away. The queue and the last filed map share
// mQpmapLock; the timestamp has a lock of its own.
#define LOG_TAG "C2KynVencExt"

#include "C2KynVencExtIntfImpl.h"

#include <string.h>

#include <C2KynLog.h>
#include <log/log.h>

#include "C2KynConfig.h"
#include "C2KynVencExtRepo.h"
#include "C2KynVencLog.h"

namespace android {
namespace c2kynvenc {
namespace {

// A feature switch outside its declared values is turned off; a switch turned on is logged.
template <typename T>
void CheckFeatureOn(C2P<T>& me, const char* message) {
    // The bounds are the field's declared ones: with 0 to 2 declared, 3 becomes 0, while 2 stays
    // and is logged. The message must hold a single integer placeholder.
    if (!me.F(me.v.featureOn).supportsAtAll(me.v.featureOn)) {
        me.set().featureOn = 0;
    } else if (me.v.featureOn != 0) {
        ALOGD(message, me.v.featureOn);
    }
}

template <typename T>
std::shared_ptr<T> SwitchOff() {
    return std::make_shared<T>(0u);
}

// Works because 64 is a power of two: 100 + 63 = 163, and clearing the low six bits gives 128. A
// multiple of 64, 0 included, stays as it is.
size_t RoundUp64(size_t n) { return (n + 63) & ~size_t(63); }

}  // namespace

ExtIntfImpl::ExtIntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector,
                         const std::shared_ptr<C2KynVencIntfImpl>& facade,
                         const std::shared_ptr<C2Component::Traits>& traits,
                         const std::shared_ptr<ExtRepo>& repository)
    : C2InterfaceHelper(reflector), C2KynVenc::PlatformIntf(facade), mRepo(repository) {
    mLogLevel = EnableMoreLog("1");
    mTraits = std::make_shared<C2Component::Traits>(traits ? *traits : C2Component::Traits());
    KLOGD(1, "%s: name=%s, kind=%d, domain=%d, mediaType=%s", "ExtIntfImpl", mTraits->name.c_str(),
          (int)mTraits->kind, (int)mTraits->domain, mTraits->mediaType.c_str());

    // Static setters see parameters but no object, so the address of this one is published as a
    // constant. It has to be built before mSvr and mQpmap, whose setters take it as a dependency,
    // and it is valid only while this object lives at the same place.
    addPlatformParameter(DefineParam(mThiz, "kyn.ext.intfimpl.thiz")
                                 .withConstValue(new C2KynExtIntfImplThizInfo(
                                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))))
                                 .build());
    addPlatformParameter(DefineParam(mSvr, "kyn.ext.venc.svr")
                                 .withDefault(SwitchOff<C2StreamKynExtSvrTuning>())
                                 .withFields({C2F(mSvr, featureOn).inRange(0, 2)})
                                 .withSetter(VencSvrSetter, mThiz)
                                 .build());
    addPlatformParameter(DefineParam(mVilte, "kyn.ext.venc.vilte")
                                 .withDefault(SwitchOff<C2StreamKynExtVencVilteTuning>())
                                 .withFields({C2F(mVilte, featureOn).inRange(0, 2)})
                                 .withSetter(VencVilteSetter)
                                 .build());
    addPlatformParameter(DefineParam(mSmvr, "kyn.ext.venc.smvr")
                                 .withDefault(SwitchOff<C2StreamKynExtSmvrTuning>())
                                 .withFields({C2F(mSmvr, featureOn).inRange(0, 2)})
                                 .withSetter(VencSmvrSetter)
                                 .build());
    addPlatformParameter(DefineParam(mHfvr, "kyn.ext.venc.hfvr")
                                 .withDefault(SwitchOff<C2StreamKynExtHfvrTuning>())
                                 .withFields({C2F(mHfvr, featureOn).inRange(0, 2)})
                                 .withSetter(VencHfvrSetter)
                                 .build());
    addPlatformParameter(DefineParam(mHdr, "kyn.ext.venc.hdr")
                                 .withDefault(SwitchOff<C2StreamKynExtHdrTuning>())
                                 .withFields({C2F(mHdr, featureOn).inRange(0, 2)})
                                 .withSetter(VencHdrSetter)
                                 .build());
    addPlatformParameter(DefineParam(mWfd, "kyn.ext.venc.wfd")
                                 .withDefault(SwitchOff<C2StreamKynExtWfdTuning>())
                                 .withFields({C2F(mWfd, featureOn).inRange(0, 2),
                                              C2F(mWfd, dummyNalEnabled).inRange(0, 2),
                                              C2F(mWfd, sliceCount).inRange(0, 8),
                                              C2F(mWfd, lowLatencyEnabled).inRange(0, 2)})
                                 .withSetter(VencWfdSetter)
                                 .build());
    addPlatformParameter(DefineParam(mHeif, "kyn.ext.venc.heif")
                                 .withDefault(SwitchOff<C2StreamKynExtHeifEncTuning>())
                                 .withFields({C2F(mHeif, featureOn).inRange(0, 2)})
                                 .withSetter(VencHeifSetter)
                                 .build());
    addPlatformParameter(DefineParam(mWechat, "kyn.ext.venc.wechat")
                                 .withDefault(SwitchOff<C2StreamKynExtWechatTuning>())
                                 .withFields({C2F(mWechat, featureOn).inRange(0, 2)})
                                 .withSetter(VencWechatSetter)
                                 .build());
    addPlatformParameter(DefineParam(mHighquality, "kyn.ext.venc.highquality")
                                 .withDefault(SwitchOff<C2StreamKynExtHighqualityTuning>())
                                 .withFields({C2F(mHighquality, featureOn).inRange(0, 2)})
                                 .withSetter(VencHighqualitySetter)
                                 .build());
    addPlatformParameter(
            DefineParam(mQpmap, "kyn.ext.venc.qpmap")
                    .withDefault(C2StreamKynExtQpmapTuning::AllocShared(0, 0u, 0u, 0u, -1))
                    .withFields({C2F(mQpmap, m.featureOn).inRange(0, 2),
                                 C2F(mQpmap, m.mode).inRange(0, 2),
                                 C2F(mQpmap, m.frameLevelQp).inRange(0, 51),
                                 C2F(mQpmap, m.data[0]).inRange(0, 255)})
                    .withSetter(VencQpmapSetter, mThiz)
                    .build());
    auto frameLevelQp = std::make_shared<C2StreamKynExtFrameLevelQpTuning>(0u);
    // -1 lies outside the declared 0 to 51, so the default differs from every QP value declared
    // for clients.
    frameLevelQp->value = -1;
    addPlatformParameter(DefineParam(mFrameLevelQp, "kyn.ext.venc.frame.level.qp")
                                 .withDefault(frameLevelQp)
                                 .withFields({C2F(mFrameLevelQp, featureOn).inRange(0, 2),
                                              C2F(mFrameLevelQp, value).inRange(0, 51)})
                                 .withSetter(VencFrameLvlQpSetter)
                                 .build());
    // Has to come last, since it writes into mHeif and mSvr, which the steps above create.
    applyNameRules();
}

ExtIntfImpl::~ExtIntfImpl() = default;

void ExtIntfImpl::addPlatformParameter(std::shared_ptr<C2InterfaceHelper::ParamHelper> param) {
    mPlatformParameters.push_back(std::move(param));
}

// Looks for substrings, and the two rules are independent, so a name holding both gets both. The
// switches are written straight into the defaults, without going through the setters.
void ExtIntfImpl::applyNameRules() {
    const std::string& name = mTraits->name;
    if (name.find("heif") != std::string::npos) {
        mHeif->featureOn = 1;
        KLOGD(1, "mHeif Feature on from trait name: %s", name.c_str());
    }
    if (name.find("secure") != std::string::npos) {
        // Read later by VencSvrSetter, which uses it to refuse switching mSvr off.
        mSecure = true;
        mSvr->featureOn = 1;
        // Declared for secure components alone, so mSecureMode is not built for others.
        addPlatformParameter(
                DefineParam(mSecureMode, C2_PARAMKEY_SECURE_MODE)
                        .withDefault(new C2SecureModeTuning(C2Config::SM_READ_PROTECTED))
                        .withFields({C2F(mSecureMode, value)
                                             .oneOf({C2Config::SM_UNPROTECTED,
                                                     C2Config::SM_READ_PROTECTED})})
                        .withSetter(VencSecureModeSetter)
                        .build());
        KLOGD(1, "SVP Feature on from trait name: %s", name.c_str());
    }
}

const std::vector<std::shared_ptr<C2InterfaceHelper::ParamHelper>>&
ExtIntfImpl::getPlatformParameters() const {
    return mPlatformParameters;
}

// Refills one member vector per call, so the next call overwrites what an earlier caller still
// refers to. The pointers are borrowed from the members, and the entry for mSecureMode is null
// unless the component is secure. Reading them inside readLocked gives one consistent set.
std::vector<C2Param*>& ExtIntfImpl::getParams_l() {
    mParams.clear();
    mIntfImpl->readLocked([this] {
        mParams = {mSvr.get(),    mSecureMode.get(),  mVilte.get(), mSmvr.get(),
                   mHfvr.get(),   mHdr.get(),         mWfd.get(),   mHeif.get(),
                   mWechat.get(), mHighquality.get(), mQpmap.get(), mFrameLevelQp.get()};
    });
    return mParams;
}

// Pushes settings implied by the switches into the main interface through its ordinary config
// path. Each block runs only with its feature on, and a refused setting is logged without stopping
// the rest.
void ExtIntfImpl::overrideParameters() {
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (getParam(&ExtIntfImpl::mHeif)->featureOn != 0) {
        ALOGD("[0x%lX] %s mHeif->featureOn set gop size", (unsigned long)this,
              "overrideParameters");
        // Sync frame intervals are in microseconds, so this asks for a sync frame about every 33
        // ms.
        C2StreamSyncFrameIntervalTuning::output interval(0u, 33333);
        if (mIntfImpl->config({&interval}, C2_MAY_BLOCK, &failures) != C2_OK) {
            KLOGE("Cannot set Sync Frame Period.");
        }
    }
    if (getParam(&ExtIntfImpl::mSvr)->featureOn != 0) {
        C2PortKynBufferAllocParamSetting usage;
        usage.usage = 12;
        if (mIntfImpl->config({&usage}, C2_MAY_BLOCK, &failures) != C2_OK) {
            KLOGE("Cannot set output buffer usage.");
        }
    }
}

// Copies the map into shared memory and files it under the current timestamp. Locks are taken as
// mQpmapLock first, then mLatestTsLock; other code that needs both must keep that order or risk a
// deadlock.
void ExtIntfImpl::updateQpmapPendingList(const C2StreamKynExtQpmapTuning& param) {
    std::lock_guard<std::recursive_mutex> pendingGuard(mQpmapLock);
    const size_t n = param.flexCount();
    auto memory = std::make_shared<vcodec::util::Memory>(static_cast<int>(RoundUp64(n)), true,
                                                         false, -1, nullptr);
    ALOGV("%s, shared fd %d, size %d, data %p", "updateQpmapPendingList", memory->getMemoryFd(),
          memory->getSize(), memory->get());
    // Returns before the queue and mFiledQpmap change, so setting the same map again tries once
    // more.
    if (memory->get() == nullptr) {
        KLOGE("%s, Cannot create metabuffer ", "updateQpmapPendingList");
        return;
    }
    if (n > 0) memcpy(memory->get(), param.m.data, n);
    // The timestamp comes from setLatestTs, so that must be called before the map is set: after
    // setLatestTs(40) a map is filed under 40, and a second, different map before the next
    // setLatestTs replaces it there. Beyond kMaxPendingQpmaps, entries are dropped from the front
    // of the queue until it fits.
    uint64_t timestamp;
    {
        std::lock_guard<std::recursive_mutex> tsGuard(mLatestTsLock);
        timestamp = mLatestTs;
    }
    // The client's latest map for a picture is the one that counts.
    mQpmapPending[timestamp] = memory;
    while (mQpmapPending.size() > kMaxPendingQpmaps) mQpmapPending.erase(mQpmapPending.begin());
    // Kept apart from the queue, so a repeat is still recognised after the queue has been emptied.
    mFiledQpmap.assign(param.m.data, param.m.data + n);
}

// An empty map never counts as filed. The sizes are compared before the bytes, so memcmp stays
// within both buffers.
bool ExtIntfImpl::isFiledQpmap(const C2StreamKynExtQpmapTuning& param) {
    std::lock_guard<std::recursive_mutex> guard(mQpmapLock);
    const size_t n = param.flexCount();
    return n != 0 && mFiledQpmap.size() == n && memcmp(mFiledQpmap.data(), param.m.data, n) == 0;
}

// After this the next non-empty map is filed even if its bytes equal the last one, because
// isFiledQpmap finds nothing to compare with.
void ExtIntfImpl::forgetFiledQpmap() {
    std::lock_guard<std::recursive_mutex> guard(mQpmapLock);
    mFiledQpmap.clear();
}

// Clearing first and then swapping hands over the queue without copying and leaves the pending one
// empty, so a filed map is given out at most once. What out held before is lost.
void ExtIntfImpl::getQpmapConfigList(QpmapList& out) {
    std::lock_guard<std::recursive_mutex> guard(mQpmapLock);
    out.clear();
    out.swap(mQpmapPending);
}

void ExtIntfImpl::setLatestTs(uint64_t timestamp) {
    std::lock_guard<std::recursive_mutex> guard(mLatestTsLock);
    mLatestTs = timestamp;
}

void ExtIntfImpl::appendMetaBufferTotalSize(uint32_t size) { mMetaBufferTotalSize += size; }

C2R ExtIntfImpl::VencSvrSetter(bool, C2P<C2StreamKynExtSvrTuning>& me,
                               const C2P<C2KynExtIntfImplThizInfo>& thiz) {
    // Range check first, secure rule second: on a secure component 5 becomes 0 and then 1, so a
    // value out of range cannot switch it off either.
    CheckFeatureOn(me, "VencSvrSetter: me.svrOn %d");
    const ExtIntfImpl* self =
            reinterpret_cast<const ExtIntfImpl*>(static_cast<uintptr_t>(thiz.v.value));
    if (me.v.featureOn == 0 && self != nullptr && self->mSecure) {
        // A secure component never leaves secure mode.
        ALOGD("VencSvrSetter: secure component keeps svrOn 1");
        me.set().featureOn = 1;
    }
    return C2R::Ok();
}

// Returns Ok even for a value out of range, which is corrected instead of refused; the plain
// switch setters below do the same.
C2R ExtIntfImpl::VencVilteSetter(bool, C2P<C2StreamKynExtVencVilteTuning>& me) {
    CheckFeatureOn(me, "VencVilteSetter: me.vilteOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencSmvrSetter(bool, C2P<C2StreamKynExtSmvrTuning>& me) {
    CheckFeatureOn(me, "VencSmvrSetter: me.smvrOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencHfvrSetter(bool, C2P<C2StreamKynExtHfvrTuning>& me) {
    CheckFeatureOn(me, "VencHfvrSetter: me.hfvrOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencHdrSetter(bool, C2P<C2StreamKynExtHdrTuning>& me) {
    CheckFeatureOn(me, "VencHdrSetter: me.hdrOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencHeifSetter(bool, C2P<C2StreamKynExtHeifEncTuning>& me) {
    CheckFeatureOn(me, "VencHeifSetter: me.heifOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencWechatSetter(bool, C2P<C2StreamKynExtWechatTuning>& me) {
    CheckFeatureOn(me, "VencWechatSetter: me.wechatOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencHighqualitySetter(bool, C2P<C2StreamKynExtHighqualityTuning>& me) {
    CheckFeatureOn(me, "VencHighqualitySetter: me.highqualityOn %d");
    return C2R::Ok();
}

C2R ExtIntfImpl::VencWfdSetter(bool, C2P<C2StreamKynExtWfdTuning>& me) {
    // Fields are corrected separately: featureOn 1 with sliceCount 9 keeps the 1 and turns the 9
    // into 0.
    if (!me.F(me.v.featureOn).supportsAtAll(me.v.featureOn)) me.set().featureOn = 0;
    if (!me.F(me.v.dummyNalEnabled).supportsAtAll(me.v.dummyNalEnabled))
        me.set().dummyNalEnabled = 0;
    if (!me.F(me.v.sliceCount).supportsAtAll(me.v.sliceCount)) me.set().sliceCount = 0;
    if (!me.F(me.v.lowLatencyEnabled).supportsAtAll(me.v.lowLatencyEnabled)) {
        me.set().lowLatencyEnabled = 0;
    }
    if (me.v.featureOn != 0 || me.v.dummyNalEnabled != 0 || me.v.sliceCount != 0 ||
        me.v.lowLatencyEnabled != 0) {
        ALOGD("VencWfdSetter: me.wfdOn %d me.dummyNalOn %d me.sliceCount %d me.lowLatencyEnabled "
              "%d",
              me.v.featureOn, me.v.dummyNalEnabled, me.v.sliceCount, me.v.lowLatencyEnabled);
    }
    return C2R::Ok();
}

C2R ExtIntfImpl::VencFrameLvlQpSetter(bool, C2P<C2StreamKynExtFrameLevelQpTuning>& me) {
    if (!me.F(me.v.featureOn).supportsAtAll(me.v.featureOn)) {
        me.set().featureOn = 0;
    } else {
        ALOGV("VencFrameLvlQpSetter: me.FrameLvlQpOn %d", me.v.featureOn);
    }
    return C2R::Ok();
}

C2R ExtIntfImpl::VencSecureModeSetter(bool, const C2P<C2SecureModeTuning>& old,
                                      C2P<C2SecureModeTuning>& me) {
    ALOGD("VencSecureModeSetter: old %u : new %u", (unsigned)old.v.value, (unsigned)me.v.value);
    return C2R::Ok();
}

// Besides checking the switch, this setter has a side effect: it queues the map bytes. Setting
// maps A, A, B, A files A, B and A, since only the last filed map is compared. With the feature
// off the value is accepted but not queued.
C2R ExtIntfImpl::VencQpmapSetter(bool, const C2P<C2StreamKynExtQpmapTuning>& /*old*/,
                                 C2P<C2StreamKynExtQpmapTuning>& me,
                                 const C2P<C2KynExtIntfImplThizInfo>& thiz) {
    if (!me.F(me.v.m.featureOn).supportsAtAll(me.v.m.featureOn)) {
        me.set().m.featureOn = 0;
    } else {
        ALOGD("VencQpmapSetter: me.qpmapOn %d", me.v.m.featureOn);
    }
    const size_t n = me.v.flexCount();
    // Maps are kept for the QP-map feature only while it is on.
    if (n == 0 || me.v.m.featureOn == 0) return C2R::Ok();
    // Compared with the map last filed, not the previous value: that one may never have been
    // filed (the feature was off), or the feature may have dropped it at an end of stream.
    ExtIntfImpl* self = reinterpret_cast<ExtIntfImpl*>(static_cast<uintptr_t>(thiz.v.value));
    if (self != nullptr && !self->isFiledQpmap(me.v)) self->updateQpmapPendingList(me.v);
    return C2R::Ok();
}

}  // namespace c2kynvenc
}  // namespace android
