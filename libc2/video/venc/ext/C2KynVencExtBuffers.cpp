// Codec buffers from Codec2 blocks: the planes name the blocks' dma-bufs by descriptor and size,
// and an input buffer gets a zeroed metadata memory when a feature asked for one.
#define LOG_TAG "C2KynVencExt"

#include <limits.h>
#include <string.h>

#include <C2PlatformSupport.h>
#include <Codec2BufferUtils.h>
#include <grmeta/grmeta.h>
#include <log/log.h>
#include <vcodec/Buffer.h>
#include <vcodec/util/Memory.h>

#include "C2KynBuffer.h"
#include "C2KynLog.h"
#include "C2KynVencExtImpl.h"
#include "C2KynVencExtIntfImpl.h"

namespace android {
namespace c2kynvenc {

namespace {

constexpr uint32_t kYv12 = 0x32315659;
constexpr uint32_t kI420 = 0x32315669;
constexpr uint32_t kNv12 = 0x1000;
constexpr uint32_t kNv21 = 0x11;
constexpr uint32_t kImplementationDefined = 0x22;
constexpr uint32_t kFlexibleYuv = 0x23;
constexpr uint32_t kCompressedFlag = 0x80000000u;
constexpr uint64_t kUsageCameraWrite = 0x20000;
// Bytes allocated in front of the total the features asked for, and also the size reported as
// metadataSize.
constexpr uint32_t kMetadataDirectorySize = 128;

// True when the buffer's status record says it holds a compressed layout; |err| gets the query's
// result.
bool QueryCompressed(const C2Handle* handle, int* err) {
    uint8_t record[GRMETA_SF_INFO_SIZE] = {};
    *err = grmeta_query(handle, GRMETA_GET_IOCTL_ION_SF_INFO, record);
    // The flag byte counts only when the query succeeded; the caller tells "not compressed" from
    // "query failed" through err.
    return *err == 0 && (record[GRMETA_SF_INFO_FLAGS_BYTE] & GRMETA_SF_INFO_COMPRESSED_BIT) != 0;
}

// Adds one plane after those already in the buffer. The length is the extent of the memory, while
// filled is how much of it is declared as holding data: 0 for linear blocks, the whole allocation
// for graphic ones.
void AppendPlane(vcodec::Buffer& out, int fd, int64_t length, uint32_t filled) {
    vcodec::Plane plane;
    plane.memory = std::make_shared<vcodec::Dma>(fd, length);
    plane.offset = 0;
    plane.length = filled;
    out.planes.push_back(plane);
}

}  // namespace

// Only the first block of a buffer is converted, and types other than LINEAR and GRAPHIC add no
// plane. A null buffer gives capacity 0.
void ExtImpl::convertC2Buffer2Buffer(std::shared_ptr<C2Buffer> buffer, vcodec::Buffer& out) {
    if (!buffer) {
        out.capacity = 0;
    } else if (buffer->data().type() == C2BufferData::LINEAR) {
        if (!buffer->data().linearBlocks().empty()) {
            convertLinearBlock2Buffer(buffer->data().linearBlocks().front(), out);
        }
    } else if (buffer->data().type() == C2BufferData::GRAPHIC) {
        if (!buffer->data().graphicBlocks().empty()) {
            const C2ConstGraphicBlock block = buffer->data().graphicBlocks().front();
            if (isSecure()) {
                secureConvertGraphicBlock2Buffer(block, out);
            } else if (block.handle() != nullptr) {
                convertGraphicBlock2Buffer(block, out);
            }
        }
    }
    // Runs after every branch, so even a null buffer gets metadata when the flag is set.
    if (mIntf && mIntf->mMetaBufferFlag) {
        KLOGD(2, "%s, create metabuffer ", "convertC2Buffer2Buffer");
        createMetadataBuffer(out);
    }
}

// A null block aborts the process in convertC2Block2Buffer, unlike the graphic counterpart below,
// which returns and leaves the output untouched.
void ExtImpl::convertC2LinearBlock2Buffer(std::shared_ptr<C2LinearBlock> block,
                                          vcodec::Buffer& out) {
    convertC2Block2Buffer(block, out);
}

void ExtImpl::convertC2GraphicBlock2Buffer(std::shared_ptr<C2GraphicBlock> block,
                                           vcodec::Buffer& out) {
    if (!block) return;
    if (isSecure()) {
        fromHandleToBuffer(block->handle(), out);
    } else if (block->handle() != nullptr) {
        convertC2Handle2Buffer(block->handle(), out);
    }
}

// Nothing to do by hand: the conversions attach memories created as shared pointers.
void ExtImpl::freeBuffer(vcodec::Buffer& /*buffer*/) {}

void ExtImpl::convertLinearBlock2Buffer(const C2ConstLinearBlock& block, vcodec::Buffer& out) {
    linearHandle2Buffer(block.handle(), block.size(), "convertLinearBlock2Buffer", out);
}

void ExtImpl::convertC2Block2Buffer(const std::shared_ptr<C2LinearBlock>& block,
                                    vcodec::Buffer& out) {
    LOG_ALWAYS_FATAL_IF(!block, "%s: derefernce nullptr at %d", "convertC2Block2Buffer", __LINE__);
    linearHandle2Buffer(block->handle(), block->size(), "convertC2Block2Buffer", out);
}

// Shared by both linear conversions; caller only names the route in log and abort messages.
// Capacity is the block's size, whereas the plane's memory spans the length stored in the handle,
// so the two may differ.
void ExtImpl::linearHandle2Buffer(const C2Handle* handle, uint32_t capacity, const char* caller,
                                  vcodec::Buffer& out) {
    LOG_ALWAYS_FATAL_IF(handle == nullptr, "%s: derefernce nullptr at %d", caller, __LINE__);
    // Set before the handle is checked, so a rejected handle still leaves a capacity but no plane.
    out.capacity = capacity;
    // The dma-buf block handle: the descriptor, then the two halves of the 64-bit length.
    if (handle->numFds < 1 || handle->numInts < 2) {
        KLOGE("%s: not a dma-buf block handle (fds %d, ints %d)", caller, handle->numFds,
              handle->numInts);
        return;
    }
    const int fd = handle->data[0];
    // Each half goes through uint32_t first, since a low half with its top bit set would otherwise
    // be sign-extended over the high half. Halves 0x1000 and 1 give 0x100001000.
    const uint64_t length = static_cast<uint64_t>(static_cast<uint32_t>(handle->data[1])) |
                            (static_cast<uint64_t>(static_cast<uint32_t>(handle->data[2])) << 32);
    if (mBufferNaming && mMemoryDevice && fd != -1) mMemoryDevice->setBufferName(fd, "c2venc-out");
    KLOGD(2, "%s: dma_fd %d, dma_len %zu", caller, fd, static_cast<size_t>(length));
    AppendPlane(out, fd, static_cast<int64_t>(length), 0);
}

void ExtImpl::convertGraphicBlock2Buffer(const C2ConstGraphicBlock& block, vcodec::Buffer& out) {
    convertC2Handle2Buffer(block.handle(), out);
}

void ExtImpl::secureConvertGraphicBlock2Buffer(const C2ConstGraphicBlock& block,
                                               vcodec::Buffer& out) {
    fromHandleToBuffer(block.handle(), out);
}

// The allocation size serves as both memory length and filled length, so the encoder is given the
// whole allocation. The format is read for the log alone.
void ExtImpl::convertC2Handle2Buffer(const C2Handle* handle, vcodec::Buffer& out) {
    int32_t fd = -1;
    uint32_t size = 0;
    uint32_t format = 0;
    grmeta_query(handle, GRMETA_GET_ALLOC_SIZE, &size);
    grmeta_query(handle, GRMETA_GET_ION_FD, &fd);
    grmeta_query(handle, GRMETA_GET_FORMAT, &format);
    if (mBufferNaming && mMemoryDevice && fd != -1) mMemoryDevice->setBufferName(fd, "c2venc-in");
    // The level is tested here so that the id query is skipped when nothing would be logged.
    if (mLogLevel >= 2) {
        uint64_t id = 0;
        grmeta_query(handle, GRMETA_GET_ID, &id);
        ALOGD("%s: MediaTrailPassingInfoCheck c2venc-in grallocId %lu", "convertC2Handle2Buffer",
              (unsigned long)id);
        KLOGD(2, "%s: fd %d, size %d, format 0x%x", "convertC2Handle2Buffer", fd, size, format);
    }
    AppendPlane(out, fd, size, size);
}

// The route for secure sessions: it builds the same plane as convertC2Handle2Buffer but neither
// names the descriptor nor queries the format.
void ExtImpl::fromHandleToBuffer(const C2Handle* handle, vcodec::Buffer& out) {
    int32_t fd = -1;
    uint32_t size = 0;
    grmeta_query(handle, GRMETA_GET_ALLOC_SIZE, &size);
    grmeta_query(handle, GRMETA_GET_ION_FD, &fd);
    if (mLogLevel >= 2) {
        uint64_t id = 0;
        grmeta_query(handle, GRMETA_GET_ID, &id);
        ALOGD("%s: MediaTrailPassingInfoCheck c2venc-in grallocId %lu", "fromHandleToBuffer",
              (unsigned long)id);
    }
    AppendPlane(out, fd, size, size);
}

// Allocates the directory plus the feature total: a total of 1024 gives 1152 bytes, and without an
// interface object just 128. On failure the buffer keeps the metadata fields it had.
void ExtImpl::createMetadataBuffer(vcodec::Buffer& out) {
    const uint32_t total = mIntf ? mIntf->mMetaBufferTotalSize : 0;
    // Compared by subtraction because the sum could wrap: 4294967200 + 128 would come out as 32 in
    // 32 bits. It also keeps the size within int.
    if (total > static_cast<uint32_t>(INT_MAX) - kMetadataDirectorySize) {
        KLOGE("%s, Cannot create metabuffer ", "createMetadataBuffer");
        return;
    }
    const int size = static_cast<int>(total + kMetadataDirectorySize);
    auto memory = std::make_shared<vcodec::util::Memory>(size, true, false, -1, nullptr);
    if (memory->get() == nullptr) {
        KLOGE("%s, Cannot create metabuffer ", "createMetadataBuffer");
        return;
    }
    memset(memory->get(), 0, size);
    out.metadata = memory;
    // Reports the directory only, not the full allocation behind it.
    out.metadataSize = kMetadataDirectorySize;
}

// A buffer whose usage has the camera-write bit needs no sync; one without it does. doColorConvert
// passes the answer on as the source's doFlush.
bool ExtImpl::isBufferCacheSyncNeeded(const C2ConstGraphicBlock& block) {
    GrallocMetadata meta;
    getGrallocMetadata(block.handle(), meta);
    const bool needed = (meta.usage & kUsageCameraWrite) == 0;
    KLOGD(2,
          "GrallocMetadata(usage %lu, igbpId %lu, igbpSlot %u, stride %u, gen %u), "
          "isSW_Access %d",
          (unsigned long)meta.usage, (unsigned long)meta.producerId, meta.producerSlot, meta.stride,
          meta.generation, needed ? 1 : 0);
    return needed;
}

// An implementation-defined format is resolved from the buffer, and a flexible YUV one without a
// buffer by probing. Other combinations come back unchanged, including flexible YUV with a buffer.
uint32_t ExtImpl::getPixelFormatFromBuffer(std::shared_ptr<C2Buffer> buffer, uint32_t format) {
    if (format == kImplementationDefined && buffer) {
        const C2BufferData::type_t type = buffer->data().type();
        if ((type == C2BufferData::GRAPHIC || type == C2BufferData::GRAPHIC_CHUNKS) &&
            !buffer->data().graphicBlocks().empty()) {
            const C2Handle* handle = buffer->data().graphicBlocks().front().handle();
            // Starts as the implementation-defined value, which doColorConvert treats as no answer
            // and then keeps its configured format.
            uint32_t result = format;
            grmeta_query(handle, GRMETA_GET_FORMAT, &result);
            int err = 0;
            // The flag is added on top of the format, so a compressed 0x1000 becomes 0x80001000.
            // Callers have to mask it off before comparing plain formats.
            if (QueryCompressed(handle, &err)) result |= kCompressedFlag;
            // A failed status query is only logged; the format is still returned, without the
            // compressed flag.
            if (err != 0) {
                KLOGE("%s: grmeta_query(GRMETA_GET_IOCTL_ION_SF_INFO) failed. err %u",
                      "getPixelFormatFromBuffer", err);
            }
            KLOGD(2, "%s: pixel format(from grmeta) is 0x%x", "getPixelFormatFromBuffer", result);
            return result;
        }
        ALOGW("%s: data type(%d) not graphic type or block empty", "getPixelFormatFromBuffer",
              (int)type);
        // With no graphic block to ask, YV12 is the fallback rather than the unresolved input
        // value.
        return kYv12;
    }
    if (format == kFlexibleYuv && !buffer) return probeFlexibleYuvFormat(format);
    return format;
}

// The layout the platform gives flexible YUV pictures, from a small block of its basic pool.
uint32_t ExtImpl::probeFlexibleYuvFormat(uint32_t format) {
    std::shared_ptr<C2BlockPool> pool;
    c2_status_t err = GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool);
    if (err != C2_OK || !pool) {
        ALOGW("%s: get C2BlockPool fail with error %d", "getPixelFormatFromBuffer", err);
        return format;
    }
    std::shared_ptr<C2GraphicBlock> block;
    // The picture's content is irrelevant, as only the mapped layout is examined; CPU usage is
    // requested because the block gets mapped.
    err = pool->fetchGraphicBlock(64, 64, kFlexibleYuv,
                                  C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                                  &block);
    if (err != C2_OK || !block) {
        ALOGW("%s: fetch graphic block fail with error %d", "getPixelFormatFromBuffer", err);
        return format;
    }
    C2GraphicView view = block->map().get();
    uint32_t result = format;
    if (view.error() == C2_OK && IsYUV420(view)) {
        // Counts the separately stored planes: two when the chroma samples are interleaved, three
        // when U and V are apart. The order of U and V then picks the format within each pair.
        const uint32_t rootPlanes = view.layout().rootPlanes;
        if (rootPlanes == 2) {
            // Since the view is already known to be YUV420, two planes that are not NV12 are taken
            // as NV21.
            result = IsNV12(view) ? kNv12 : kNv21;
        } else if (rootPlanes == 3) {
            // U before V is I420; V before U is YV12.
            result = IsI420(view) ? kI420 : kYv12;
        } else {
            ALOGW("%s: HAL_PIXEL_FORMAT_YCBCR_420_888 with wrong root planes %d",
                  "getPixelFormatFromBuffer", rootPlanes);
        }
    } else {
        ALOGW("%s: pixel format is HAL_PIXEL_FORMAT_YCBCR_420_888, but real format is not YUV420",
              "getPixelFormatFromBuffer");
    }
    KLOGD(2, "%s: pixel format(from planar layout) is 0x%x", "getPixelFormatFromBuffer", result);
    return result;
}

// Width receives the stride, not the visible width, so a picture 1900 wide stored with a stride of
// 1920 reports 1920. On failure both outputs stay untouched.
c2_status_t ExtImpl::getBufferSizeFromBuffer(const C2ConstGraphicBlock& block, uint32_t& width,
                                             uint32_t& height) {
    GrmetaInfo info;
    if (getGrmetaInfo(block.handle(), info) != C2_OK) {
        KLOGE("%s: getGrmetaInfo failed.", "getBufferSizeFromBuffer");
        return C2_CORRUPTED;
    }
    width = info.stride;
    height = info.height;
    return C2_OK;
}

// Applies the same conditions as the converters: naming enabled, a memory device present and a
// descriptor other than -1. Otherwise the call does nothing.
void ExtImpl::setBufferName(int fd, const char* name) {
    if (fd != -1 && mBufferNaming && mMemoryDevice) mMemoryDevice->setBufferName(fd, name);
}

}  // namespace c2kynvenc
}  // namespace android
