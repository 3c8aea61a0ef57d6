// The colour-conversion step of the pre-process hook: the picture goes on as delivered when the
// encoder can take it, otherwise as a hardware-converted copy.
#define LOG_TAG "C2KynVencExt"

#include <log/log.h>
#include <system/graphics.h>

#include "C2KynConfig.h"
#include "C2KynLog.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencInputLayout.h"

namespace android {
namespace c2kynvenc {

namespace {
constexpr uint32_t kCompressedFlag = 0x80000000u;
}

void ExtImpl::forgetLastSource() { mLastSrcConfig.reset(); }

c2_status_t ExtImpl::doColorConvert(std::shared_ptr<C2Buffer> src, std::shared_ptr<C2Buffer>& dst) {
    const bool first = !mLastSrcConfig;
    std::shared_ptr<C2KynConvert::configInfo> srcCfg =
            mColorConfigUtil.createFrom(src, mLastSrcConfig);
    if (!srcCfg) {
        KLOGE("createFrom(srcBuffer) failed");
        return C2_CORRUPTED;
    }
    if (first) {
        // The pixel-format info on a picture is the component's setting, which the client's
        // buffers need not follow: the picture is what its buffer holds.
        const uint32_t own = getPixelFormatFromBuffer(src, HAL_PIXEL_FORMAT_IMPLEMENTATION_DEFINED);
        if ((own & ~kCompressedFlag) != HAL_PIXEL_FORMAT_IMPLEMENTATION_DEFINED &&
            own != srcCfg->format) {
            KLOGD(1, "Source format 0x%x (set 0x%x)", own, srcCfg->format);
            srcCfg->format = own;
        }
        mLastSrcConfig = std::make_shared<C2KynConvert::configInfo>(*srcCfg);
        KLOGD(1, "LastSrcConfig: size(w %d, h %d), crop(w %d, h %d, l %d, t %d), fmt 0x%x, rot %d",
              srcCfg->width, srcCfg->height, srcCfg->cropWidth, srcCfg->cropHeight,
              srcCfg->cropLeft, srcCfg->cropTop, srcCfg->format, srcCfg->rotation);
    }
    std::shared_ptr<const C2KynColorConvertConfigInfo> info;
    if (getBufferInfo(src, info) != C2_OK || !info) {
        KLOGE("getBufferInfo(ColorConvertConfig) failed");
        return C2_CORRUPTED;
    }
    std::shared_ptr<C2KynConvert::configInfo> dstCfg = mColorConfigUtil.createFrom(info);
    if (!dstCfg) {
        KLOGE("createFrom(param) failed");
        return C2_CORRUPTED;
    }
    KLOGD(2, "%ux%u 0x%x -> %ux%u 0x%x rotation %d", srcCfg->width, srcCfg->height, srcCfg->format,
          dstCfg->width, dstCfg->height, dstCfg->format, dstCfg->rotation);

    const bool secure = isSecure();
    srcCfg->secure = secure;
    dstCfg->secure = secure;
    dstCfg->primaries = srcCfg->primaries;
    dstCfg->range = srcCfg->range;
    srcCfg->doFlush = !src->data().graphicBlocks().empty() &&
                      isBufferCacheSyncNeeded(src->data().graphicBlocks().front());
    dstCfg->doFlush = false;

    if (secure) {
        KLOGD(2, "No need color convert on secure mode!!");
        dst = src;
        return C2_OK;
    }
    const bool checkSize = (srcCfg->format & kCompressedFlag) == 0;
    // Format and size are not enough: the engine reads a layout, which the platform's buffers
    // of the same format and size may not have.
    const bool asLaidOut = !checkSize || !mInputLayout.known(dstCfg->format) ||
                           mInputLayout.readsAsIs(srcCfg->format, srcCfg->width, srcCfg->height,
                                                  dstCfg->format, dstCfg->width, dstCfg->height);
    if (ColorConfigUtil::compat(srcCfg, dstCfg, checkSize) && asLaidOut) {
        KLOGD(2, "No need color convert!!");
        dst = src;
        return C2_OK;
    }

    if (!mConvert) mConvert = std::make_shared<C2KynConvert>();
    mConvert->setCurrTimestamp(info->timestamp);
    c2_status_t err = mConvert->updateConfig(*srcCfg, *dstCfg);
    if (err != C2_OK) {
        KLOGE("updateConfig err = %d", err);
        return C2_CORRUPTED;
    }
    std::shared_ptr<C2Buffer> out;
    err = mConvert->convertFrame(src, out);
    if (err != C2_OK || !out) {
        KLOGE("ConvertFrame err = %d", err);
        return C2_CORRUPTED;
    }
    dst = out;
    return C2_OK;
}

}  // namespace c2kynvenc
}  // namespace android
