#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <C2Buffer.h>
#include <CvtStream.h>
#include <KynPixelFormat.h>
#include <PxAsyncBlitStream.h>
#include <PxBlitStream.h>

#include "C2KynConfig.h"
#include "C2KynConvertMap.h"

namespace android {

// Converts one input picture into a new graphic buffer of another format, size, crop or
// rotation with one asynchronous blit job. Used from one thread at a time; the destructor may
// run on another and makes a pending block fetch give up.
class C2KynConvert : public std::enable_shared_from_this<C2KynConvert> {
public:
    // One side of a conversion.
    struct configInfo {
        // A key of the format map; HAL_PIXEL_FORMAT_COMPRESSED_FLAG: compressed layout.
        uint32_t format = HAL_PIXEL_FORMAT_I420;
        uint32_t primaries = 3;  // platform colour primaries code
        uint32_t range = 0;      // platform colour range code
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t cropWidth = 0;  // 0: the whole picture
        uint32_t cropHeight = 0;
        uint32_t cropLeft = 0;
        uint32_t cropTop = 0;
        bool secure = false;
        uint8_t interlace = 0;
        bool doFlush = false;
        int32_t rotation = 0;  // degrees, for the destination
    };

    C2KynConvert();
    ~C2KynConvert();
    C2KynConvert(const C2KynConvert&) = delete;
    C2KynConvert& operator=(const C2KynConvert&) = delete;

    // The timestamp (us) of the picture about to be converted; sets the job's deadline.
    void setCurrTimestamp(uint64_t timestampUs);
    c2_status_t updateConfig(const configInfo& src, const configInfo& dst);
    // C2_OK with dst set to the converted picture; C2_CORRUPTED otherwise (src untouched).
    c2_status_t convertFrame(std::shared_ptr<C2Buffer> src, std::shared_ptr<C2Buffer>& dst);

private:
    c2_status_t fetchCcGraphicBlock(std::shared_ptr<C2GraphicBlock>* block, int id);
    c2_status_t convertFrame_l(const std::shared_ptr<C2Buffer>& src,
                               const std::shared_ptr<C2Buffer>& dst);
    uint64_t getDeltaTimestamp();
    c2_status_t updateAsyncConvertInfo(const std::shared_ptr<C2Buffer>& buffer, bool isSrc);

    std::atomic<bool> mTerminating{false};
    const bool mIsEncoder = true;
    configInfo mSrc;
    configInfo mDst;
    std::shared_ptr<PxBlitStream> mBlitStream;
    std::shared_ptr<PxAsyncBlitStream> mBlitAsyncStream;
    std::shared_ptr<CvtStream> mCvtStream;
    std::unique_ptr<C2KynConvertMap> mMap;
    std::shared_ptr<C2BlockPool> mPool;
    uint32_t mBlockFormat = 0;
    uint32_t mBlockWidth = 0;
    uint32_t mBlockHeight = 0;
    int mLogLevel;
    std::mutex mBlockLock;  // held around each call of the pool
    uint64_t mCurrTimestamp = 0;
    uint64_t mLastTimestamp = 0;
};

// Builds the two sides of a conversion and tells whether one is needed at all.
class ColorConfigUtil {
public:
    using configInfo = C2KynConvert::configInfo;

    ColorConfigUtil();

    // The source side from the buffer's infos and metadata (or from `last` for size and
    // format); empty on failure.
    std::shared_ptr<configInfo> createFrom(const std::shared_ptr<C2Buffer>& buffer,
                                           const std::shared_ptr<configInfo>& last);
    // The destination side from a colour-convert-config info.
    std::shared_ptr<configInfo> createFrom(
            const std::shared_ptr<const C2KynColorConvertConfigInfo>& info);
    // True when no conversion is needed.
    static bool compat(const std::shared_ptr<configInfo>& src,
                       const std::shared_ptr<configInfo>& dst, bool checkSize);

    int mLogLevel;
};

}  // namespace android
