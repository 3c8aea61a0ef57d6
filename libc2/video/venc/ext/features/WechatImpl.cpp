// Turns on the codec's kWechatMode at start-up when the stream is to be compressed harder than a
// threshold. onInit reads size, frame rate and bitrate, lets CompressionRatio relate raw to coded
// bytes per second, and compares the result with a system property or the default. Above the
// threshold it also forces YV12 as the pixel format through the component interface.
#define LOG_TAG "C2KynVencFeature"

#include "features/WechatImpl.h"

#include <stdlib.h>

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <system/graphics.h>
#include <cutils/properties.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {
namespace {

constexpr uint32_t kDefaultRatioThreshold = 94;

}  // namespace

// The factor 3 / 2 is the bytes per pixel of 4:2:0 video. 1280 x 720 at 30 fps is 41472000 bytes
// per second; at 2000000 bits per second, or 250000 bytes, the ratio is 165, cut down from 165.9.
uint64_t WechatImpl::CompressionRatio(uint32_t width, uint32_t height, uint32_t fps,
                                      uint32_t bitrate) {
    // 64 bits: 4K at 60 fps already passes 2^32 bytes per second before the halving.
    const uint64_t uncompressed = uint64_t(fps) * width * height * 3 / 2;
    const uint64_t codedBytes = bitrate / 8;
    // A bitrate below 8 becomes 0 coded bytes; answering 0 avoids the division and keeps the mode
    // off.
    return codedBytes == 0 ? 0 : uncompressed / codedBytes;
}

c2_status_t WechatImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    C2KynVencIntfImpl* facade = FacadeOf(mIntf);
    C2StreamPictureSizeInfo::input size;
    C2StreamFrameRateInfo::output frameRate;
    C2StreamBitrateInfo::output bitrate;
    if (!config || !CopyParam(facade, &C2KynVencIntfImpl::getSize, size) ||
        !CopyParam(facade, &C2KynVencIntfImpl::getFrameRate, frameRate) ||
        !CopyParam(facade, &C2KynVencIntfImpl::getBitrate, bitrate)) {
        KLOGE("WechatImpl::onInit: no codec configuration or parameters");
        return C2_OK;
    }
    const uint32_t fps = FloatToUint32(frameRate.value);
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.kyn.c2.venc.wechat.ratio", value, "0");
    uint32_t threshold = static_cast<uint32_t>(atoi(value));
    // An unset property, "0" and text that is not a number all end up here.
    if (threshold == 0) threshold = kDefaultRatioThreshold;

    const uint64_t uncompressed = uint64_t(fps) * size.width * size.height * 3 / 2;
    const uint64_t ratio = CompressionRatio(size.width, size.height, fps, bitrate.value);
    KLOGD(1,
          "wechat oninit: width %d height %d framerate %d bitrate %d uncompressbytes %llu "
          "compressratio %llu ratio %u",
          size.width, size.height, fps, bitrate.value, (unsigned long long)uncompressed,
          (unsigned long long)ratio, threshold);
    // The ratio must exceed the threshold. With the default of 94, 720p at 30 fps passes at 2
    // Mbit/s (165) but not at 4 Mbit/s (82).
    if (ratio <= threshold) return C2_OK;

    KLOGD(1, "onInit: wechat mode is set");
    config->setValue<int>(vcodec::keys::kWechatMode, 1);
    KLOGD_ANY("%s mWechat->featureOn set forcePixelFormat", "onInit");
    C2KynVencForcePixelFormatInfo force;
    force.value = HAL_PIXEL_FORMAT_YV12;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // A refused format is only logged; kWechatMode stays set and start-up goes on.
    if (facade->config({&force}, C2_MAY_BLOCK, &failures) != C2_OK) {
        KLOGE("Cannot set forcePixelFormat");
    }
    return C2_OK;
}

}  // namespace c2kynfeature
}  // namespace android
