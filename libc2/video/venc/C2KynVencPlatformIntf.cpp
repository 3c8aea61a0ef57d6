/*
 * Forwards engine and configuration lookups to the interface implementation and hands out weak
 * pointers, so a caller holds neither alive; without an implementation the result is an empty weak
 * pointer.
 */
#include "C2KynVencPlatformIntf.h"

#include "C2KynVencIntfImpl.h"

namespace android {

C2KynVenc::PlatformIntf::PlatformIntf(const std::shared_ptr<C2KynVencIntfImpl>& facade)
    : mIntfImpl(facade) {}

C2KynVenc::PlatformIntf::~PlatformIntf() = default;

std::weak_ptr<vcodec::VCodec> C2KynVenc::PlatformIntf::getVCodec_l() {
    return mIntfImpl ? mIntfImpl->getVCodec_l() : std::weak_ptr<vcodec::VCodec>();
}

std::weak_ptr<vcodec::Config> C2KynVenc::PlatformIntf::getConfig_l() {
    return mIntfImpl ? mIntfImpl->getConfig_l() : std::weak_ptr<vcodec::Config>();
}

}  // namespace android
