#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <C2Component.h>
#include <C2Config.h>
#include <util/C2InterfaceHelper.h>
#include <vcodec/util/Memory.h>

#include "C2KynConfigExt.h"
#include "C2KynVencIntfImpl.h"
#include "C2KynVencPlatformIntf.h"

namespace android {
namespace c2kynvenc {

class ExtRepo;

// The extension parameters of one encoder interface: feature switches, secure mode and the
// QP-map side channel. Its parameters live in the encoder interface (which runs their setters
// under its own lock); the extension and the features share this object.
class ExtIntfImpl : public C2InterfaceHelper, public C2KynVenc::PlatformIntf {
public:
    using QpmapList = std::map<uint64_t, std::shared_ptr<vcodec::util::Memory>>;

    // Bound on the QP maps waiting for the QP-map feature; beyond it the oldest goes.
    static constexpr size_t kMaxPendingQpmaps = 16;

    ExtIntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector,
                const std::shared_ptr<C2KynVencIntfImpl>& facade,
                const std::shared_ptr<C2Component::Traits>& traits,
                const std::shared_ptr<ExtRepo>& repository);
    ~ExtIntfImpl() override;

    // Sets the sync-frame interval of HEIF components and the output usage of secure ones.
    void overrideParameters() override;
    // Twelve parameters, thirteen on a secure component.
    const std::vector<std::shared_ptr<C2InterfaceHelper::ParamHelper>>& getPlatformParameters()
            const override;

    // The switch objects in the extension's order (svr, secure mode, vilte, smvr, hfvr, hdr, wfd,
    // heif, wechat, highquality, qpmap, frame-level QP), null for a missing secure mode. Valid
    // until the next call; the caller holds lock(). The list is taken under the encoder
    // interface's lock, so never call this while holding that lock (from a setter, say).
    std::vector<C2Param*>& getParams_l();

    // The current object of a parameter of this class, copied under the encoder interface's lock
    // (a client config may replace it meanwhile): getParam(&ExtIntfImpl::mQpmap). Never call it
    // while holding that lock.
    template <typename T>
    std::shared_ptr<T> getParam(std::shared_ptr<T> ExtIntfImpl::*member) {
        std::shared_ptr<T> copy;
        if (!mIntfImpl) return this->*member;
        mIntfImpl->readLocked([&] { copy = this->*member; });
        return copy;
    }

    // Files a changed QP map under the latest input timestamp; a newer map for the same
    // timestamp replaces the older one.
    void updateQpmapPendingList(const C2StreamKynExtQpmapTuning& param);
    // Whether |param| holds the bytes of the newest map filed, which then still serves the
    // pictures: sent again, it need not be filed again.
    bool isFiledQpmap(const C2StreamKynExtQpmapTuning& param);
    // The QP-map feature dropped every map it held (end of stream): the next map is filed even
    // when it repeats the last one.
    void forgetFiledQpmap();
    // Moves every pending QP map into |out| (emptied first).
    void getQpmapConfigList(QpmapList& out);
    void setLatestTs(uint64_t timestamp);
    void appendMetaBufferTotalSize(uint32_t size);

    static C2R VencSvrSetter(bool mayBlock, C2P<C2StreamKynExtSvrTuning>& me,
                             const C2P<C2KynExtIntfImplThizInfo>& thiz);
    static C2R VencVilteSetter(bool mayBlock, C2P<C2StreamKynExtVencVilteTuning>& me);
    static C2R VencSmvrSetter(bool mayBlock, C2P<C2StreamKynExtSmvrTuning>& me);
    static C2R VencHfvrSetter(bool mayBlock, C2P<C2StreamKynExtHfvrTuning>& me);
    static C2R VencHdrSetter(bool mayBlock, C2P<C2StreamKynExtHdrTuning>& me);
    static C2R VencWfdSetter(bool mayBlock, C2P<C2StreamKynExtWfdTuning>& me);
    static C2R VencHeifSetter(bool mayBlock, C2P<C2StreamKynExtHeifEncTuning>& me);
    static C2R VencWechatSetter(bool mayBlock, C2P<C2StreamKynExtWechatTuning>& me);
    static C2R VencHighqualitySetter(bool mayBlock, C2P<C2StreamKynExtHighqualityTuning>& me);
    static C2R VencFrameLvlQpSetter(bool mayBlock, C2P<C2StreamKynExtFrameLevelQpTuning>& me);
    static C2R VencQpmapSetter(bool mayBlock, const C2P<C2StreamKynExtQpmapTuning>& old,
                               C2P<C2StreamKynExtQpmapTuning>& me,
                               const C2P<C2KynExtIntfImplThizInfo>& thiz);
    static C2R VencSecureModeSetter(bool mayBlock, const C2P<C2SecureModeTuning>& old,
                                    C2P<C2SecureModeTuning>& me);

    int32_t mLogLevel = 0;
    std::shared_ptr<C2Component::Traits> mTraits;
    std::shared_ptr<ExtRepo> mRepo;
    bool mSecure = false;  // the component's name says "secure": svr stays on

    std::shared_ptr<C2StreamKynExtSvrTuning> mSvr;
    std::shared_ptr<C2SecureModeTuning> mSecureMode;
    std::shared_ptr<C2StreamKynExtVencVilteTuning> mVilte;
    std::shared_ptr<C2StreamKynExtSmvrTuning> mSmvr;
    std::shared_ptr<C2StreamKynExtHfvrTuning> mHfvr;
    std::shared_ptr<C2StreamKynExtHdrTuning> mHdr;
    std::shared_ptr<C2StreamKynExtWfdTuning> mWfd;
    std::shared_ptr<C2StreamKynExtHeifEncTuning> mHeif;
    std::shared_ptr<C2StreamKynExtWechatTuning> mWechat;
    std::shared_ptr<C2StreamKynExtHighqualityTuning> mHighquality;
    std::shared_ptr<C2StreamKynExtQpmapTuning> mQpmap;
    std::shared_ptr<C2KynExtIntfImplThizInfo> mThiz;
    std::shared_ptr<C2StreamKynExtFrameLevelQpTuning> mFrameLevelQp;

    uint32_t mMetaBufferTotalSize = 0;
    bool mMetaBufferFlag = false;

private:
    void addPlatformParameter(std::shared_ptr<C2InterfaceHelper::ParamHelper> param);
    void applyNameRules();

    std::vector<std::shared_ptr<C2InterfaceHelper::ParamHelper>> mPlatformParameters;
    std::vector<C2Param*> mParams;
    std::recursive_mutex mLatestTsLock;
    uint64_t mLatestTs = 0;
    std::recursive_mutex mQpmapLock;
    QpmapList mQpmapPending;
    std::vector<uint8_t> mFiledQpmap;  // the bytes of the newest map filed; empty: none
};

}  // namespace c2kynvenc
}  // namespace android
