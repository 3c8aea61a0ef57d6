#pragma once

#include <cstdint>
#include <memory>

#include <C2Component.h>
#include <C2Config.h>
#include <SimpleC2Interface.h>

#include "C2KynVenc.h"

namespace android {

// The interface the init factory hands out: the base parameters and the two constants every
// encoder interface starts with. It opens no codec and counts no instance.
class C2KynVenc::IntfInitImpl : public SimpleC2Interface<void>::BaseParams {
public:
    IntfInitImpl(const std::shared_ptr<C2ReflectorHelper>& reflector,
                 std::shared_ptr<C2Component::Traits> traits);
    ~IntfInitImpl() override;

    int32_t mLogLevel = 0;
    bool mSystrace = false;
    std::shared_ptr<C2StreamUsageTuning::input> mUsage;
};

}  // namespace android
