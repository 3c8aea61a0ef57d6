// Gives access to the encoder interface's parameters without keeping the interface alive. Calls
// first turn the weak mIntf into a shared pointer, which holds the interface for the length of the
// call, and fall back to a null, false or C2_NOT_FOUND answer when it is gone; readLocked runs its
// callback regardless. Parameter reads then take the interface's mutex, the one the setters run
// under. That mutex is not recursive, so the getters and config must not be called from inside
// readLocked.
#define LOG_TAG "C2KynVenc"

#include "C2KynVencIntfImpl.h"

#include <log/log.h>

#include "C2KynVencInterface.h"

namespace android {

C2KynVencIntfImpl::~C2KynVencIntfImpl() = default;

// Takes no lock itself, so it can be used inside readLocked. The caller gets a weak pointer and
// must lock it before use.
std::weak_ptr<vcodec::VCodec> C2KynVencIntfImpl::getVCodec_l() {
    std::shared_ptr<C2KynVenc::IntfImpl> intf = mIntf.lock();
    if (!intf) {
        ALOGE("[0x%lX] C2KynVencIntfImpl::mIntf is uninitalized.", (unsigned long)this);
        return {};
    }
    return intf->mVCodec;
}

std::weak_ptr<vcodec::Config> C2KynVencIntfImpl::getConfig_l() {
    std::shared_ptr<C2KynVenc::IntfImpl> intf = mIntf.lock();
    if (!intf) {
        ALOGE("[0x%lX] C2KynVencIntfImpl::mIntf is uninitalized.", (unsigned long)this);
        return {};
    }
    return intf->mConfig;
}

// Runs |get| under the interface's mutex and returns its result by value, so a returned shared
// pointer stays valid after the unlock. |lock| is declared after |intf| and therefore released
// first, while the mutex surely still exists.
template <typename Get>
auto C2KynVencIntfImpl::copyLocked(Get get) -> decltype(get(std::declval<C2KynVenc::IntfImpl&>())) {
    std::shared_ptr<C2KynVenc::IntfImpl> intf = mIntf.lock();
    if (!intf) {
        ALOGE("[0x%lX] Lock on weak_ptr (mIntf) returns null.", (unsigned long)this);
        return nullptr;
    }
    std::unique_lock<std::mutex> lock = intf->lock();
    return get(*intf);
}

std::shared_ptr<C2StreamPictureSizeInfo::input> C2KynVencIntfImpl::getSize() {
    return copyLocked([](C2KynVenc::IntfImpl& intf) { return intf.mSize; });
}

std::shared_ptr<C2StreamBitrateInfo::output> C2KynVencIntfImpl::getBitrate() {
    return copyLocked([](C2KynVenc::IntfImpl& intf) { return intf.mBitrate; });
}

std::shared_ptr<C2StreamFrameRateInfo::output> C2KynVencIntfImpl::getFrameRate() {
    return copyLocked([](C2KynVenc::IntfImpl& intf) { return intf.mFrameRate; });
}

std::shared_ptr<C2ComponentTimeStretchTuning> C2KynVencIntfImpl::getTimeStretch() {
    return copyLocked([](C2KynVenc::IntfImpl& intf) { return intf.mTimeStretch; });
}

std::shared_ptr<C2OperatingRateTuning> C2KynVencIntfImpl::getOperatingRate() {
    return copyLocked([](C2KynVenc::IntfImpl& intf) { return intf.mOperatingRate; });
}

std::shared_ptr<C2StreamTileLayoutInfo::input> C2KynVencIntfImpl::getTileLayout() {
    return copyLocked([](C2KynVenc::IntfImpl& intf) { return intf.mTileLayout; });
}

// Repeats the steps of copyLocked because that returns nullptr on failure, which does not convert
// to bool.
bool C2KynVencIntfImpl::getIsProprietaryIntf() {
    std::shared_ptr<C2KynVenc::IntfImpl> intf = mIntf.lock();
    if (!intf) {
        ALOGE("[0x%lX] Lock on weak_ptr (mIntf) returns null.", (unsigned long)this);
        return false;
    }
    std::unique_lock<std::mutex> lock = intf->lock();
    return intf->mIsProprietary;
}

c2_status_t C2KynVencIntfImpl::config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                                      std::vector<std::unique_ptr<C2SettingResult>>* failures) {
    std::shared_ptr<C2KynVenc::IntfImpl> intf = mIntf.lock();
    if (!intf) {
        ALOGE("[0x%lX] Lock on weak_ptr (mIntf) returns null.", (unsigned long)this);
        return C2_NOT_FOUND;
    }
    // No lock is taken here, since the helper's config locks for itself. Passing true has the
    // adjusted values written back into |params|.
    return intf->C2InterfaceHelper::config(params, mayBlock, failures, true, nullptr);
}

void C2KynVencIntfImpl::readLocked(const std::function<void()>& read) {
    std::shared_ptr<C2KynVenc::IntfImpl> intf = mIntf.lock();
    if (!intf) {
        // With no interface there is no mutex to take, but the callback still runs, so callers can
        // count on it being called once.
        read();
        return;
    }
    std::unique_lock<std::mutex> lock = intf->lock();
    read();
}

}  // namespace android
