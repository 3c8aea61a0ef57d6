#pragma once

#include <memory>

#include <C2Component.h>

#include "C2KynVencPlatformBase.h"

namespace android {
namespace c2kynvenc {

class ExtIntfImpl;

// The extension an encoder component gets while the platform extension is not part of the
// build: it runs no feature and converts nothing, and takes every picture for what the
// component's parameters say it is.
class DefaultExt : public C2KynVenc::PlatformExt<ExtParam> {
public:
    DefaultExt(const std::shared_ptr<ExtParam>& param, const std::shared_ptr<ExtIntfImpl>& intf,
               const std::shared_ptr<C2Component::Traits>& traits);

    // |format| itself: without buffer metadata the picture is what the client declared.
    uint32_t getPixelFormatFromBuffer(std::shared_ptr<C2Buffer> buffer,
                                      uint32_t format) override;
    // C2_OMITTED: the allocated size is not known, so the aligned size stays.
    c2_status_t getBufferSizeFromBuffer(const C2ConstGraphicBlock& block, uint32_t& width,
                                        uint32_t& height) override;

private:
    std::shared_ptr<ExtIntfImpl> mIntf;
};

}  // namespace c2kynvenc
}  // namespace android
