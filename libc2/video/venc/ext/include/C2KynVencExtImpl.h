#pragma once

// The encoder's platform extension: decides at start-up which features run and calls them from
// its hooks, converts input pictures the encoder cannot take, turns Codec2 blocks into codec
// buffers, writes the debug dumps and holds the CPU-frequency floor while Wi-Fi display runs.

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Work.h>

#include "C2KynConvert.h"
#include "C2KynPowerHal.h"
#include "C2KynReflectedParamUpdater.h"
#include "C2KynVencFeatureFactory.h"
#include "C2KynVencInputLayout.h"
#include "C2KynVencPlatformBase.h"

namespace vcodec {
class Buffer;
namespace util {
class MemoryDevice;
}
}  // namespace vcodec

namespace android {
namespace c2kynvenc {

class ExtIntfImpl;

class ExtImpl : public C2KynVenc::PlatformExt<ExtParam> {
public:
    // The traits are only logged.
    ExtImpl(const std::shared_ptr<ExtParam>& param, const std::shared_ptr<ExtIntfImpl>& intf,
            const std::shared_ptr<C2Component::Traits>& traits);
    ~ExtImpl() override;

    // Hooks (C2KynVencExtImpl.cpp).
    // Turns switches on from the component's rates and the WeChat property, creates the
    // features whose switches are on, runs their onInit in key order and takes the CPU floor for
    // Wi-Fi display. Always C2_OK.
    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    // Gives the CPU floor back.
    void onRelease() override;
    void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool,
                 const std::shared_ptr<vcodec::Buffer>& buffer) override;
    // The features' pre-processing, then the colour conversion: its result becomes the work's
    // second input buffer; a failed conversion leaves C2_CORRUPTED in the work's result.
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;
    void postprocess(const std::unique_ptr<C2Work>& work,
                     const std::shared_ptr<C2BlockPool>& pool) override;
    // C2_OK, with the WeChat switch on, when the white-list lists |uid| for WeChat recording;
    // C2_NOT_FOUND otherwise.
    c2_status_t handleWhitelist(uint32_t uid, int32_t pid) override;
    // Creates the features whose switches are on; a feature once made stays live. Always C2_OK.
    c2_status_t createFeatureImpl();

    // Colour conversion (C2KynVencExtConvert.cpp): C2_OK with |dst| the picture to encode (a
    // converted copy, or |src| itself), or C2_CORRUPTED.
    c2_status_t doColorConvert(std::shared_ptr<C2Buffer> src, std::shared_ptr<C2Buffer>& dst);
    // Forgets what the first picture told of the source: the next picture describes it again
    // (a new stream may bring another size or format). Pre-process loop only, as the conversion.
    void forgetLastSource();

    // Codec buffer converters (C2KynVencExtBuffers.cpp), bound into the component's BufferImpl.
    void convertC2Buffer2Buffer(std::shared_ptr<C2Buffer> buffer, vcodec::Buffer& out);
    void convertC2LinearBlock2Buffer(std::shared_ptr<C2LinearBlock> block, vcodec::Buffer& out);
    void convertC2GraphicBlock2Buffer(std::shared_ptr<C2GraphicBlock> block, vcodec::Buffer& out);
    // The planes only describe the blocks, which stay with the work and the buffer manager.
    void freeBuffer(vcodec::Buffer& buffer);
    // False for pictures the camera wrote (no cache maintenance needed).
    bool isBufferCacheSyncNeeded(const C2ConstGraphicBlock& block) override;
    uint32_t getPixelFormatFromBuffer(std::shared_ptr<C2Buffer> buffer, uint32_t format) override;
    // The buffer's stride and height; C2_CORRUPTED, outputs untouched, when they cannot be read.
    c2_status_t getBufferSizeFromBuffer(const C2ConstGraphicBlock& block, uint32_t& width,
                                        uint32_t& height) override;
    void setBufferName(int fd, const char* name) override;

    // Debug dumps (C2KynVencExtDump.cpp); none reads a secure picture.
    void dumpLinearBuffer(const C2ConstLinearBlock& block, std::string path,
                          uint32_t size) override;
    void dumpGraphicBuffer(const C2ConstGraphicBlock& block, std::string path, uint32_t format,
                           uint32_t width, uint32_t height) override;
    // Logs the first bytes of a compressed picture.
    void printGraphicBuffer(const C2ConstGraphicBlock& block) override;

    // Secure mode: the component is a secure one or its "kyn.ext.venc.svr" switch is on. No
    // picture is then mapped by the CPU, converted, dumped or printed.
    bool isSecure() const;

    const std::shared_ptr<C2KynVencFeatureFactory>& featureFactory() const {
        return mFeatureFactory;
    }
    const c2kynsysinfo::PowerHal& powerHal() const { return mPowerHal; }

private:
    // Calls |call| on every live feature in key order, logging |hook| at level 2.
    template <typename Call>
    void forEachLiveFeature(const char* hook, Call call);

    void convertLinearBlock2Buffer(const C2ConstLinearBlock& block, vcodec::Buffer& out);
    void convertC2Block2Buffer(const std::shared_ptr<C2LinearBlock>& block, vcodec::Buffer& out);
    // Appends the plane of a linear block's handle and sets the capacity to |capacity|.
    void linearHandle2Buffer(const C2Handle* handle, uint32_t capacity, const char* caller,
                             vcodec::Buffer& out);
    void convertGraphicBlock2Buffer(const C2ConstGraphicBlock& block, vcodec::Buffer& out);
    void secureConvertGraphicBlock2Buffer(const C2ConstGraphicBlock& block, vcodec::Buffer& out);
    void convertC2Handle2Buffer(const C2Handle* handle, vcodec::Buffer& out);
    void fromHandleToBuffer(const C2Handle* handle, vcodec::Buffer& out);
    void createMetadataBuffer(vcodec::Buffer& out);
    uint32_t probeFlexibleYuvFormat(uint32_t format);

    void dumpAFBCBuffer(const C2ConstGraphicBlock& block, const std::string& path, uint32_t format,
                        uint32_t width, uint32_t height);
    void dumpUFOBuffer(const C2ConstGraphicBlock& block, const std::string& path, uint32_t format,
                       uint32_t width, uint32_t height);

    std::atomic<uint32_t> mAfbcDumpCount{0};
    std::atomic<uint32_t> mUfoDumpCount{0};
    int32_t mLogLevel;
    std::shared_ptr<ExtIntfImpl> mIntf;
    std::shared_ptr<ReflectedParamUpdater> mParamUpdater;
    std::shared_ptr<C2KynConvert::configInfo> mLastSrcConfig;
    std::shared_ptr<C2KynConvert> mConvert;
    ColorConfigUtil mColorConfigUtil;
    InputLayout mInputLayout;
    bool mBufferNaming = false;
    std::shared_ptr<vcodec::util::MemoryDevice> mMemoryDevice;
    c2kynsysinfo::PowerHal mPowerHal;
};

}  // namespace c2kynvenc
}  // namespace android
