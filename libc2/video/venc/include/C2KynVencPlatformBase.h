#pragma once

// The plug-in bases the encoder component is written against: the hooks it calls at fixed
// points of its life and of the road of a picture, and the buffer services it asks for. The
// platform extension implements them; every operation of the bases does next to nothing, and
// an empty hook means that the extension has nothing to do at that point.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Work.h>
#include <media/stagefright/foundation/Mutexed.h>

#include "C2KynComponent.h"
#include "C2KynVenc.h"

namespace vcodec {
class Buffer;
}

namespace android {

class C2KynVencFeatureFactory;

namespace c2kynvenc {

// What the component hands its extension at construction: the chip name, only logged.
class ExtParam {
public:
    ExtParam() : mChipName("ExtImpl") {}
    virtual ~ExtParam() = default;

    std::string mChipName;
};

}  // namespace c2kynvenc

template <class Component>
class C2KynVenc::PlatformBase {
public:
    using Work = std::unique_ptr<C2Work>;
    using Pool = std::shared_ptr<C2BlockPool>;
    using WorkHook = std::function<void(const Work&, const Pool&)>;

    PlatformBase() = default;
    virtual ~PlatformBase() = default;
    PlatformBase(const PlatformBase&) = delete;
    PlatformBase& operator=(const PlatformBase&) = delete;

    virtual c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked&) {
        return C2_OK;
    }
    virtual c2_status_t onStart() { return C2_OK; }
    virtual c2_status_t onStop() { return C2_OK; }
    virtual void onReset() {}
    virtual void onRelease() {}
    virtual void onCancel() {}
    virtual c2_status_t onFlush_sm() { return C2_OK; }
    // Once per codec buffer, just before it is enqueued.
    virtual void process(const Work&, const Pool&, const std::shared_ptr<vcodec::Buffer>&) {}
    virtual void preprocess(const Work&, const Pool&) {}
    virtual void postprocess(const Work&, const Pool&) {}
    virtual void postprocessAsyncS1(const Work&, const Pool&) {}
    virtual void postprocessAsyncS2(const Work&, const Pool&) {}
    virtual c2_status_t drain(uint32_t, const Pool&) { return C2_OK; }

    virtual void setComponent(const std::shared_ptr<Component>& component) = 0;
    virtual void dumpLinearBuffer(const C2ConstLinearBlock&, std::string, uint32_t) {}
    virtual void dumpGraphicBuffer(const C2ConstGraphicBlock&, std::string, uint32_t, uint32_t,
                                   uint32_t) {}
    virtual void printGraphicBuffer(const C2ConstGraphicBlock&) {}
    virtual void setBufferName(int, const char*) {}
    virtual bool isBufferCacheSyncNeeded(const C2ConstGraphicBlock&) { return true; }
    // The pixel format the picture really has.
    virtual uint32_t getPixelFormatFromBuffer(std::shared_ptr<C2Buffer>, uint32_t) {
        return 0x32315659;  // YV12
    }
    // C2_OK when it filled the buffer's allocated size into the outputs.
    virtual c2_status_t getBufferSizeFromBuffer(const C2ConstGraphicBlock&, uint32_t&, uint32_t&) {
        return C2_OK;
    }
    // C2_OK when the client is listed in the platform's white-list.
    virtual c2_status_t handleWhitelist(uint32_t, int32_t) { return C2_NOT_FOUND; }

    // Called by the component only when set; their results are not used.
    std::function<c2_status_t(const Mutexed<C2KynComponent::ComponentData>::Locked&)> mOnInit;
    std::function<c2_status_t()> mOnStart;
    std::function<c2_status_t()> mOnStop;
    std::function<void()> mOnReset;
    std::function<void()> mOnRelease;
    std::function<void()> mOnCancel;
    std::function<c2_status_t()> mOnFlush_sm;
    std::function<void(const Work&, const Pool&, const std::shared_ptr<vcodec::Buffer>&)> mProcess;
    WorkHook mPreprocess;
    WorkHook mPostprocess;
    WorkHook mPostprocessAsyncS1;
    WorkHook mPostprocessAsyncS2;
    std::function<c2_status_t(uint32_t, const Pool&)> mDrain;
};

template <class Param>
class C2KynVenc::PlatformExt : public C2KynVenc::PlatformBase<C2KynVenc> {
public:
    // Replaces the component held before; the extension holds it weakly.
    void setComponent(const std::shared_ptr<C2KynVenc>& component) override {
        mComponent = component;
    }

protected:
    std::weak_ptr<C2KynVenc> mComponent;
    std::shared_ptr<C2KynVencFeatureFactory> mFeatureFactory;
    std::shared_ptr<Param> mParam;
};

}  // namespace android
