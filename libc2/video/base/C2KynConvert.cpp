// Converts graphic buffers to another format, size or rotation through a blitter. ColorConfigUtil
// gathers size, crop, format and colour data from a buffer's infos and its allocator metadata, or
// from a client's settings, into a configInfo. C2KynConvert keeps one such description for each
// side. updateConfig must run before convertFrame, because it sets the size and format of the
// blocks that are fetched, and setCurrTimestamp supplies the time from which a job's deadline is
// worked out. convertFrame fetches a destination block, has convertFrame_l configure and start one
// blit job, and returns after the job's fence has signalled.
#define LOG_TAG "C2KynConvert"

#include "C2KynConvert.h"

#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <KynPixelFormat.h>
#include <grmeta/grmeta.h>
#include <log/log.h>
#include <sync/sync.h>
#include <system/graphics.h>

#include "C2KynBuffer.h"
#include "C2KynLog.h"
#include "C2KynLogLevel.h"

// The picture size some producers attach to graphic buffers, under a vendor index.
typedef C2StreamParam<C2Info, C2PictureSizeStruct, kParamIndexKynPictureSize>::output
        C2StreamKynPictureSizeInfo;

namespace android {
namespace {

// Appears in the log in place of a pool id when no pool could be created.
constexpr uint64_t kNoPoolId = 111000111;
// The limit counts blocked and bad-value answers together. Blocked answers are retried at once up
// to the 10th and after a 10 ms pause from the 11th, so 40 of them take at least 30 pauses, or 300
// ms.
constexpr int kMaxFetchRetries = 40;
constexpr int kSlowRetryFrom = 10;
// One frame at 30 frames per second, in microseconds. It replaces gaps shorter than kMinDeltaUs.
constexpr uint64_t kDefaultDeltaUs = 33333;
constexpr uint64_t kMinDeltaUs = 1000;
constexpr uint64_t kUsageDst = 0x100;
constexpr uint64_t kUsageSecureDst = 0x10000102;
constexpr size_t kStatusRecordSize = 64;
constexpr size_t kStatusFlagsByte = 58;
constexpr size_t kAlignWordOffset = 60;
constexpr int kAttrFd = 1;
constexpr int kAttrAllocSize = 14;
constexpr int kAttrBufferId = 50;
constexpr int kAttrStatusRecord = 100;

const char* const kLogProperty = "vendor.kyn.c2.enable.venc.log";

// The stream info of type T on the buffer, input side first.
template <typename In, typename Out>
std::shared_ptr<const C2Param> StreamInfo(const std::shared_ptr<C2Buffer>& buffer) {
    // Input and output infos are different types, so the result is handed back as C2Param and the
    // caller casts it to the info it asked for. Null means that neither is attached.
    std::shared_ptr<const In> in;
    if (getBufferInfo<In>(buffer, in) == C2_OK) return in;
    std::shared_ptr<const Out> out;
    if (getBufferInfo<Out>(buffer, out) == C2_OK) return out;
    return nullptr;
}

bool QueryStatusRecord(const native_handle_t* handle, uint8_t (&record)[kStatusRecordSize]) {
    // Zeroed first, so that bytes the query does not write read as 0 instead of stack contents.
    memset(record, 0, sizeof(record));
    return grmeta_query(handle, kAttrStatusRecord, record) == 0;
}

uint32_t AlignWord(const uint8_t (&record)[kStatusRecordSize]) {
    uint32_t word;
    // Copied byte by byte because the array need not be aligned for a 32-bit read. Offset 60 plus
    // 4 bytes ends exactly at the record's 64.
    memcpy(&word, record + kAlignWordOffset, sizeof(word));
    return word;
}

// `align` must be a power of two, since 0 - align then serves as the mask. For example, 1080 with
// 16 gives 1095 & ~15 = 1088, and an alignment of 1 changes nothing.
uint32_t RoundUp(uint32_t x, uint32_t align) { return (x + align - 1) & (0u - align); }

PxRect RectAtOrigin(uint32_t w, uint32_t h) { return PxRect{0, 0, 0, 0, w, 0, h, 0}; }

// Looks at the first block alone. The handle still belongs to the buffer, so it must not be used
// after the buffer is gone.
const C2Handle* FirstGraphicHandle(const std::shared_ptr<C2Buffer>& buffer) {
    if (!buffer) return nullptr;
    auto blocks = buffer->data().graphicBlocks();
    if (blocks.empty()) return nullptr;
    return blocks.front().handle();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ColorConfigUtil::ColorConfigUtil() : mLogLevel(c2kynlog::ReadLogLevel(kLogProperty)) {}

// Describes a buffer for the converter. Given `last`, it takes size, format and colours from there
// and reads just crop and rotation afresh, which spares the metadata queries. Null is returned if
// there is no buffer, or if the metadata is needed and cannot be read.
std::shared_ptr<ColorConfigUtil::configInfo> ColorConfigUtil::createFrom(
        const std::shared_ptr<C2Buffer>& buffer, const std::shared_ptr<configInfo>& last) {
    auto config = std::make_shared<configInfo>();
    if (!buffer) {
        KLOGE("Invalid parameters: buffer 0x%p, config 0x%p", buffer.get(), config.get());
        return nullptr;
    }
    if (auto p = StreamInfo<C2StreamCropRectInfo::input, C2StreamCropRectInfo::output>(buffer)) {
        auto* crop = static_cast<const C2StreamCropRectInfo*>(p.get());
        config->cropWidth = crop->width;
        config->cropHeight = crop->height;
    }
    // The stream's own rotation info wins. The conversion settings are consulted when it is
    // absent, and with neither the default stays.
    if (auto p = StreamInfo<C2StreamRotationInfo::input, C2StreamRotationInfo::output>(buffer)) {
        config->rotation = static_cast<const C2StreamRotationInfo*>(p.get())->value;
    } else {
        std::shared_ptr<const C2KynColorConvertConfigInfo> cc;
        if (getBufferInfo<C2KynColorConvertConfigInfo>(buffer, cc) == C2_OK) {
            config->rotation = cc->rotation.value;
        }
    }
    // The crop never reaches past the picture: the blitter reads what it describes.
    auto clampCrop = [&](const char* when) {
        // One side being too large resets both. A crop of 1920x1088 on a 1920x1080 picture becomes
        // 1920x1080 at the origin. It works on `config` by reference, so width and height must be
        // set before the call.
        if (config->cropWidth > config->width || config->cropHeight > config->height) {
            KLOGD(1, "%s: Update mCrop when last config is %s, size(w %d, h %d), crop(w %d, h %d)",
                  "createFrom", when, config->width, config->height, config->cropWidth,
                  config->cropHeight);
            config->cropWidth = config->width;
            config->cropHeight = config->height;
            config->cropLeft = 0;
            config->cropTop = 0;
        }
    };
    // This returns before the handle is touched, so a buffer whose metadata cannot be read still
    // passes here.
    if (last) {
        config->width = last->width;
        config->height = last->height;
        config->format = last->format;
        config->primaries = last->primaries;
        config->range = last->range;
        clampCrop("not null");
        return config;
    }

    const C2Handle* handle = FirstGraphicHandle(buffer);
    GrmetaInfo meta;
    // The metadata is the fallback for both size and format below, so there is no going on without
    // it.
    if (handle == nullptr || getGrmetaInfo(handle, meta) != C2_OK) {
        KLOGE("%s: getGrmetaInfo failed.", "createFrom");
        return nullptr;
    }
    // The size is taken from the standard info, then from the vendor's, and last from the
    // allocation itself.
    if (auto p = StreamInfo<C2StreamPictureSizeInfo::input, C2StreamPictureSizeInfo::output>(
                buffer)) {
        auto* size = static_cast<const C2StreamPictureSizeInfo*>(p.get());
        config->width = size->width;
        config->height = size->height;
    } else if (std::shared_ptr<const C2StreamKynPictureSizeInfo> size;
               getBufferInfo<C2StreamKynPictureSizeInfo>(buffer, size) == C2_OK) {
        config->width = size->width;
        config->height = size->height;
    } else {
        // The stride stands in for the width here, so padding at the end of the rows counts as
        // picture.
        config->width = meta.stride;
        config->height = meta.height;
    }
    // This comes before the rounding below, so the crop is measured against the unpadded picture.
    // With a height of 1080 that is later rounded to 1088, a crop height of 1088 still comes down
    // to 1080.
    clampCrop("null");

    if (auto p = StreamInfo<C2StreamPixelFormatInfo::input, C2StreamPixelFormatInfo::output>(
                buffer)) {
        config->format = static_cast<const C2StreamPixelFormatInfo*>(p.get())->value;
        uint8_t record[kStatusRecordSize];
        if (config->format == HAL_PIXEL_FORMAT_UFO || config->format == HAL_PIXEL_FORMAT_NV12_BLK ||
            config->format == HAL_PIXEL_FORMAT_YUV_PRIVATE) {
            if (QueryStatusRecord(handle, record)) {
                const uint32_t word = AlignWord(record);
                // Two six-bit fields hold the alignments in units of two pixels, and 0 means none.
                // A field of 8 gives an alignment of 16, which takes a width of 1080 to 1088.
                const uint32_t wa = (word >> 25) & 0x3F;
                const uint32_t ha = (word >> 13) & 0x3F;
                const uint32_t widthAlign = wa ? 2 * wa : 1;
                const uint32_t heightAlign = ha ? 2 * ha : 1;
                const uint32_t w = RoundUp(config->width, widthAlign);
                const uint32_t h = RoundUp(config->height, heightAlign);
                KLOGD(2, "%s: size adjusted %ux%u -> %ux%u, widthAlign %u, heightAlign %u",
                      "createFrom", config->width, config->height, w, h, widthAlign, heightAlign);
                // From here on the size is that of the padded planes, which the plane layout is
                // computed from. The crop keeps the visible size.
                config->width = w;
                config->height = h;
            } else {
                KLOGE("%s: failed to get gralloc alignment.", "createFrom");
            }
        } else if (config->format == HAL_PIXEL_FORMAT_IMPLEMENTATION_DEFINED ||
                   config->format == HAL_PIXEL_FORMAT_YCBCR_420_888) {
            // These two formats leave the real layout to the allocator, so the one it chose is
            // read from the metadata.
            config->format = meta.format;
            if (!QueryStatusRecord(handle, record)) {
                KLOGE("%s: grmeta_query(GRMETA_GET_IOCTL_ION_SF_INFO) failed. err %u", "createFrom",
                      1u);
            } else if (record[kStatusFlagsByte] & (1u << 6)) {
                // The flag becomes part of the format value, so compat and updateConfig see a
                // compressed buffer as different from a plain one of the same base format.
                config->format |= HAL_PIXEL_FORMAT_COMPRESSED_FLAG;
            }
        }
    } else {
        // Without a format info the metadata's format is not consulted; YV12 is assumed.
        config->format = HAL_PIXEL_FORMAT_YV12;
    }
    if (auto p = StreamInfo<C2StreamColorAspectsInfo::input, C2StreamColorAspectsInfo::output>(
                buffer)) {
        auto* aspects = static_cast<const C2StreamColorAspectsInfo*>(p.get());
        // Stored as plain numbers, which updateAsyncConvertInfo matches against its own cases.
        // Without this info the defaults of configInfo stay.
        config->range = static_cast<uint32_t>(aspects->range);
        config->primaries = static_cast<uint32_t>(aspects->primaries);
    }
    return config;
}

// Builds a description from a client's settings alone, with no buffer at hand. Sizes and crop are
// taken over as given.
std::shared_ptr<ColorConfigUtil::configInfo> ColorConfigUtil::createFrom(
        const std::shared_ptr<const C2KynColorConvertConfigInfo>& info) {
    if (!info) return nullptr;
    auto config = std::make_shared<configInfo>();
    config->format = info->pixelFormat;
    // The settings bring no colour aspects, so fixed ones are used. In updateAsyncConvertInfo
    // primaries 3 with range 0 select profile 0.
    config->primaries = 3;
    config->range = 0;
    config->width = info->frameSize.width;
    config->height = info->frameSize.height;
    config->cropWidth = info->cropRect.width;
    config->cropHeight = info->cropRect.height;
    config->rotation = info->rotation.value;
    return config;
}

// Tells whether the two descriptions agree in format and, if asked, in size. A rotation wanted on
// `dst` makes the answer false even for equal formats, since the picture would still have to be
// turned. A missing description counts as not compatible.
bool ColorConfigUtil::compat(const std::shared_ptr<configInfo>& src,
                             const std::shared_ptr<configInfo>& dst, bool checkSize) {
    if (!src || !dst) return false;
    if (checkSize && (src->width != dst->width || src->height != dst->height)) return false;
    return src->format == dst->format && dst->rotation == 0;
}

// ---------------------------------------------------------------------------------------------

C2KynConvert::C2KynConvert() : mLogLevel(c2kynlog::ReadLogLevel(kLogProperty)) {
    mBlitStream = std::make_shared<PxBlitStream>();
    mBlitAsyncStream = std::make_shared<PxAsyncBlitStream>();
    mCvtStream = std::make_shared<CvtStream>();
    mMap = std::make_unique<C2KynConvertMap>();
    // A failure is just logged. With no pool, fetchCcGraphicBlock refuses later on, so the error
    // appears at the first conversion.
    c2_status_t err = GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &mPool);
    KLOGD(1, "Creating CC block pool => %lu - %d, mFmtSupportLevel %u",
          (unsigned long)(mPool ? mPool->getLocalId() : kNoPoolId), err, 0u);
}

C2KynConvert::~C2KynConvert() {
    // Set first, so that a fetch still retrying gives up at its next round. The streams go right
    // after, so no conversion may be using them by then.
    mTerminating = true;
    mBlitStream.reset();
    mBlitAsyncStream.reset();
    mCvtStream.reset();
    mMap.reset();
    KLOGD(1, "~C2KynConvert");
}

// Call this before converting a frame. getDeltaTimestamp compares the value with that of the
// previous conversion.
void C2KynConvert::setCurrTimestamp(uint64_t timestampUs) {
    mCurrTimestamp = timestampUs;
    KLOGD(2, "%s current timestamp = %lu", __func__, (unsigned long)timestampUs);
}

// Takes over both descriptions except for the interlace modes and the source's rotation, which
// keep their present values. The destination's rotation does come from `dst`.
c2_status_t C2KynConvert::updateConfig(const configInfo& src, const configInfo& dst) {
    // Compared before the members are overwritten. Just size and format count as a change; crop,
    // colours and secure flag are still taken over when these are equal.
    const bool srcChanged =
            src.width != mSrc.width || src.height != mSrc.height || src.format != mSrc.format;
    const bool dstChanged =
            dst.width != mDst.width || dst.height != mDst.height || dst.format != mDst.format;
    const uint8_t srcInterlace = mSrc.interlace;
    const int32_t srcRotation = mSrc.rotation;
    mSrc = src;
    mSrc.interlace = srcInterlace;
    mSrc.rotation = srcRotation;
    const uint8_t dstInterlace = mDst.interlace;
    mDst = dst;
    mDst.interlace = dstInterlace;
    if (dstChanged) {
        // fetchCcGraphicBlock asks the pool for blocks of this size and format, so convertFrame
        // depends on this having run once.
        mBlockFormat = mDst.format;
        mBlockWidth = mDst.width;
        mBlockHeight = mDst.height;
        KLOGD(1, "Dst buffer change: width %d, height %d, format %x", mDst.width, mDst.height,
              mDst.format);
    }
    if (srcChanged) {
        KLOGD(1, "Src buffer change: width %d, height %d, format %x", mSrc.width, mSrc.height,
              mSrc.format);
    }
    if (srcChanged || dstChanged) {
        KLOGD(1,
              "updateConfig: Src(format %d(%s), size(%d,%d), crop(%d,%d), (secure %d), (doFlush "
              "%d)), "
              "Dst(format %d(%s), size(%d,%d), crop(%d,%d), (secure %d), (doFlush %d))",
              mSrc.format, mMap->nameOf(mSrc.format), mSrc.width, mSrc.height, mSrc.cropWidth,
              mSrc.cropHeight, mSrc.secure, mSrc.doFlush, mDst.format, mMap->nameOf(mDst.format),
              mDst.width, mDst.height, mDst.cropWidth, mDst.cropHeight, mDst.secure, mDst.doFlush);
    }
    return C2_OK;
}

// Converts into a newly fetched block and returns when the picture is complete. `dst` is assigned
// on success alone, so after an error the caller still holds what it had.
c2_status_t C2KynConvert::convertFrame(std::shared_ptr<C2Buffer> src,
                                       std::shared_ptr<C2Buffer>& dst) {
    std::shared_ptr<C2GraphicBlock> block;
    if (fetchCcGraphicBlock(&block, -1) != C2_OK || !block) {
        KLOGE("convertFrame: no destination block");
        return C2_CORRUPTED;
    }
    // A crop of 0 means the whole picture.
    const uint32_t cropW = mDst.cropWidth ? mDst.cropWidth : mDst.width;
    const uint32_t cropH = mDst.cropHeight ? mDst.cropHeight : mDst.height;
    // The buffer shows the cropped area at the origin, not the whole block. An empty fence will do
    // because convertFrame_l waits for the blit itself.
    std::shared_ptr<C2Buffer> out =
            C2Buffer::CreateGraphicBuffer(block->share(C2Rect(cropW, cropH).at(0, 0), C2Fence()));
    if (!out || convertFrame_l(src, out) != C2_OK) {
        KLOGE("convertFrame_l err");
        return C2_CORRUPTED;
    }
    dst = out;
    return C2_OK;
}

// Asks the pool until it gives a block. C2_BLOCKING reports that the retries ran out, while
// C2_CORRUPTED covers a missing pool, the converter's end and answers that are not worth
// repeating.
c2_status_t C2KynConvert::fetchCcGraphicBlock(std::shared_ptr<C2GraphicBlock>* block, int id) {
    (void)id;
    if (!mPool) return C2_CORRUPTED;
    for (int retries = 0;;) {
        if (retries >= kMaxFetchRetries) {
            KLOGW("fetchCcGraphicBlock failed after %d retries.", retries);
            return C2_BLOCKING;
        }
        // Checked in each round, so that the destructor need not wait for the remaining retries.
        if (mTerminating) {
            KLOGD(1, "We're about to be terminated, exit with error status");
            return C2_CORRUPTED;
        }
        // Read anew in each round, so a change of the secure flag takes effect at the next
        // attempt.
        const uint64_t usage = mDst.secure ? kUsageSecureDst : kUsageDst;
        KLOGD(2, "set usage %lu for %s encoder CC dst buffer", (unsigned long)usage,
              mDst.secure ? "secure" : "");
        c2_status_t err;
        {
            // Held for the request alone and released before the pauses below.
            std::lock_guard<std::mutex> guard(mBlockLock);
            err = mPool->fetchGraphicBlock(mBlockWidth, mBlockHeight, mBlockFormat,
                                           C2MemoryUsage(usage), block);
        }
        switch (err) {
            case C2_OK:
                if (retries >= kSlowRetryFrom) {
                    KLOGW("fetchGraphicBlock returned C2_OK after %d retries.", retries);
                }
                KLOGD(2, "%s: block 0x%p being fetched from C2KynConvert.", __func__, block->get());
                return C2_OK;
            case C2_BLOCKING:
                ++retries;
                if (retries == kSlowRetryFrom + 1) {
                    KLOGW("fetchGraphicBlock returned C2_BLOCKING at %d retry.", retries);
                }
                // The first ten retries follow at once, for a block that is about to come free.
                // After that the loop pauses so as not to spin.
                if (retries > kSlowRetryFrom) usleep(10000);
                break;
            case C2_BAD_VALUE:
                ++retries;
                // Here the pause comes from the first retry on, as a lost connection is not
                // restored within moments.
                usleep(10000);
                KLOGW("fetchGraphicBlock returned C2_BAD_VALUE. BQ might be disconnected  %d "
                      "retry.",
                      retries);
                break;
            default:
                // Any other answer will not change by asking again.
                KLOGE("fetchGraphicBlock returned %d", err);
                return C2_CORRUPTED;
        }
    }
}

// Gives the time since the previous frame. From 100000 to 116667 that is 16667; from 100000 to
// 100500 it is 500, below the minimum, so 33333 is used. The first frame and a timestamp that runs
// backwards also get 33333.
uint64_t C2KynConvert::getDeltaTimestamp() {
    uint64_t delta = 0;
    if (mLastTimestamp != 0 && mLastTimestamp <= mCurrTimestamp) {
        delta = mCurrTimestamp - mLastTimestamp;
    }
    if (delta < kMinDeltaUs) {
        delta = kDefaultDeltaUs;
        KLOGD(2, "Unspecified, regard it as 30fps");
    }
    KLOGD(2, "%s mLastTimestamp = %lu, mCurrTimestamp = %lu, deltaTimestamp = %lu", __func__,
          (unsigned long)mLastTimestamp, (unsigned long)mCurrTimestamp, (unsigned long)delta);
    // The call moves the reference point, so it must be made once per frame. A second call would
    // see a gap of 0 and return the default.
    mLastTimestamp = mCurrTimestamp;
    return delta;
}

// Runs one job from creation to its fence. The order is fixed: create, open the configuration,
// describe both sides, close the configuration, start, wait.
c2_status_t C2KynConvert::convertFrame_l(const std::shared_ptr<C2Buffer>& src,
                                         const std::shared_ptr<C2Buffer>& dst) {
    uint32_t jobId = 0;
    int fence = -1;
    if (mBlitAsyncStream->createJob(jobId, fence) < 0) {
        KLOGE("mBlitAsyncStream createJob failed");
        return C2_CORRUPTED;
    }
    // Every return from here closes the job's fence, and a failure inside the configuration
    // still ends it: a stream left configuring would refuse every later job.
    struct JobGuard {
        PxAsyncBlitStream* stream;
        int fd;
        // Stays false until setConfigBegin has succeeded, so that a configuration which was not
        // opened is not closed either.
        bool configuring = false;
        ~JobGuard() {
            if (configuring) stream->setConfigEnd();
            if (fd >= 0) close(fd);
        }
    } guard{mBlitAsyncStream.get(), fence};

    if (mBlitAsyncStream->setConfigBegin(jobId) < 0) {
        KLOGE("mBlitAsyncStream setConfigBegin failed");
        return C2_CORRUPTED;
    }
    guard.configuring = true;
    KLOGD(2, "%s ccFence = %d", __func__, fence);
    c2_status_t err = updateAsyncConvertInfo(src, true);
    // An error on either side leaves through the guard, which closes the configuration and the
    // fence.
    if (err == C2_OK) err = updateAsyncConvertInfo(dst, false);
    if (err != C2_OK) return err;

    // Other values, 0 among them, leave the job unrotated.
    if (mDst.rotation == 90 || mDst.rotation == 180 || mDst.rotation == 270) {
        if (mBlitAsyncStream->setRotate(0, mDst.rotation) < 0) {
            KLOGE("mBlitAsyncStream setRotate failed");
            return C2_CORRUPTED;
        }
        KLOGE("convert set rotation %d", mDst.rotation);
    }

    struct timeval deadline = {};
    gettimeofday(&deadline, nullptr);
    const uint64_t delta = getDeltaTimestamp();
    // The deadline is one frame gap from now, with the microseconds carried over. 990000 + 33333 =
    // 1023333 adds one second and leaves 23333.
    uint64_t usec = static_cast<uint64_t>(deadline.tv_usec) + delta;
    deadline.tv_sec += static_cast<time_t>(usec / 1000000);
    deadline.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    KLOGD(2, "settimeofday targetEnd.tv_sec = %ld, targetEnd.tv_usec = %ld", (long)deadline.tv_sec,
          (long)deadline.tv_usec);

    // Cleared before the call below, so that the guard does not close the configuration a second
    // time, not even if that call fails.
    guard.configuring = false;
    // The job is started just when the configuration closed without error, as || stops at the
    // first failure.
    if (mBlitAsyncStream->setConfigEnd() < 0 || mBlitAsyncStream->invalidate(&deadline) < 0) {
        KLOGE("mBlitAsyncStream invalidate failed");
        return C2_CORRUPTED;
    }
    // The picture is only usable once the job's fence has signalled.
    int ret = fence >= 0 ? sync_wait(fence, -1) : -1;
    // The wait has no time limit. A job without a fence counts as failed, because there would be
    // no telling when its picture is complete.
    if (ret < 0) {
        KLOGE("%s sync_wait failed ccFence = %d, ret = %d", __func__, fence, ret);
        return C2_CORRUPTED;
    }
    return C2_OK;
}

// Describes one side of the open job to the blitter, so it must run between setConfigBegin and
// setConfigEnd. Checks come before the first stream call, so a side that fails them has set
// nothing.
c2_status_t C2KynConvert::updateAsyncConvertInfo(const std::shared_ptr<C2Buffer>& buffer,
                                                 bool isSrc) {
    const configInfo& config = isSrc ? mSrc : mDst;
    const char* side = isSrc ? "Src" : "Dst";
    const C2Handle* handle = FirstGraphicHandle(buffer);
    if (handle == nullptr) {
        KLOGE("%s: %s buffer holds no graphic block", __func__, side);
        return C2_CORRUPTED;
    }
    const uint32_t color = mMap->colorCodeOf(config.format);

    uint32_t profile = 0;
    const bool full = config.range == 1;
    // The profile depends on primaries and range together: primaries 1 gives 4 for full range and
    // 1 otherwise. Values without a case, such as 2 or 5, are logged and converted with profile 0.
    switch (config.primaries) {
        case 0: profile = 0; break;
        case 1: profile = full ? 4 : 1; break;
        case 3:
        case 4: profile = full ? 2 : 0; break;
        case 6: profile = full ? 5 : 3; break;
        default: KLOGE("Unknow colorPrimaries to pxframework: %d", config.primaries); profile = 0;
    }

    uint64_t bufferId = 0;
    int32_t fd = -1;
    if (grmeta_query(handle, kAttrBufferId, &bufferId) != 0 ||
        grmeta_query(handle, kAttrFd, &fd) != 0 || fd < 0) {
        // Without them the blitter would be handed a wrong descriptor.
        KLOGE("%s: %s buffer descriptor or id query failed", __func__, side);
        return C2_CORRUPTED;
    }
    const uint32_t cropW = config.cropWidth ? config.cropWidth : config.width;
    const uint32_t cropH = config.cropHeight ? config.cropHeight : config.height;

    C2KynBufferMapFn layoutFn = mMap->layoutOf(color);
    // A colour code without a layout function cannot be described in planes, so the job ends here.
    if (layoutFn == nullptr) {
        KLOGE("mapBufferArray fail: %d", 14);
        return C2_CORRUPTED;
    }
    uint32_t layoutWidth = config.width;
    if (!isSrc && (color == PX_COLOR_P010 || color == PX_COLOR_YV12)) {
        GrallocMetadata meta;
        getGrallocMetadata(handle, meta);
        // The allocator may have made the rows wider than the picture. For these two formats the
        // pitches are computed from the real stride, so that written rows land where readers of
        // the block expect them.
        layoutWidth = meta.stride;
        KLOGD(2, "%s got Buffer Stride %d from gralloc", side, meta.stride);
    }
    C2KynPlaneLayout layout = layoutFn(layoutWidth, config.height);
    // The sizes come from infos a client attached; the blitter must not be sent past the
    // buffer's real end.
    uint32_t allocSize = 0;
    if (grmeta_query(handle, kAttrAllocSize, &allocSize) == 0) {
        // Added up in 64 bits: two planes of 0x80000000 bytes would come to 0 in 32 bits and pass
        // the comparison.
        const uint64_t total =
                uint64_t(layout.planeSizes[0]) + layout.planeSizes[1] + layout.planeSizes[2];
        if (total > allocSize) {
            KLOGE("%s: %s planes of %lu bytes exceed the buffer's %u", __func__, side,
                  (unsigned long)total, allocSize);
            return C2_CORRUPTED;
        }
    }
    KLOGD(2,
          "%s, %s, format:%d(%s), ionfd:%d, grallocId:%lu, Size(%d, %d), crop(%d,%d), "
          "mWithAlignPadding:%d, bufArray:(%d, %d, %d),yPitch:%d, uvPitch:%d, planeNum:%d, "
          "secureMode=%d, useFmt: %d outAfbc: %d",
          __func__, side, config.format, mMap->nameOf(config.format), fd, (unsigned long)bufferId,
          config.width, config.height, cropW, cropH, 0, layout.planeSizes[0], layout.planeSizes[1],
          layout.planeSizes[2], layout.yPitch, layout.uvPitch, layout.planeCount, config.secure, 0,
          0);

    const PxSecure srcSecure = mSrc.secure ? PX_SECURE : PX_SECURE_NONE;
    int ret;
    if (isSrc) {
        if ((ret = mBlitAsyncStream->setSrcBuffer(fd, layout.planeSizes, layout.planeCount, -1)) <
            0) {
            KLOGE("%s.setSrcBuffer fail: %d", "mBlitAsyncStream", ret);
            return C2_CORRUPTED;
        }
        // The source is described in its full size, and the crop set afterwards picks the part to
        // be read.
        if ((ret = mBlitAsyncStream->setSrcConfig(
                     config.width, config.height, layout.yPitch, layout.uvPitch,
                     static_cast<PX_COLOR_ENUM>(color), static_cast<PX_PROFILE_ENUM>(profile),
                     PX_INTERLACE_NONE, srcSecure, config.doFlush, 0)) < 0) {
            KLOGE("%s.setSrcConfig fail: %d", "mBlitAsyncStream", ret);
            return C2_CORRUPTED;
        }
        if ((ret = mBlitAsyncStream->setSrcCrop(0, RectAtOrigin(cropW, cropH))) < 0) {
            KLOGE("mBlitAsyncStream.setSrcCrop fail: %d", ret);
            return C2_CORRUPTED;
        }
        return C2_OK;
    }
    if ((ret = mBlitAsyncStream->setDstBuffer(0, fd, layout.planeSizes, layout.planeCount, -1)) <
        0) {
        KLOGE("%s.setDstBuffer fail: %d", "mBlitAsyncStream", ret);
        return C2_CORRUPTED;
    }
    // The destination is configured with the source's interlace mode and secure flag.
    PxRect roi = RectAtOrigin(cropW, cropH);
    // The destination has no separate crop call. The cropped size is given as its size and again
    // as the region to fill, while the pitches still come from the full layout, so rows keep their
    // distance in the block.
    if ((ret = mBlitAsyncStream->setDstConfig(0, cropW, cropH, layout.yPitch, layout.uvPitch,
                                              static_cast<PX_COLOR_ENUM>(color),
                                              static_cast<PX_PROFILE_ENUM>(profile),
                                              static_cast<PxInterlaceFormat>(mSrc.interlace), &roi,
                                              srcSecure, config.doFlush, 0, 0)) < 0) {
        KLOGE("%s.setDstConfig fail: %d", "mBlitAsyncStream", ret);
        return C2_CORRUPTED;
    }
    return C2_OK;
}

}  // namespace android
