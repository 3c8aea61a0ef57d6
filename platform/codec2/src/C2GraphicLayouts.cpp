/*
 * Works out how an image of a given size and pixel format lies in memory: strides, plane
 * descriptions, plane starts and total size. ComputeGraphicLayout finds the format's Kind in
 * kFormats, sets the aligned strides in a working copy and passes it to a helper that fills in the
 * planes. The helpers read the strides from that copy, so alignment has to come first. The copy
 * reaches the caller's info only on success.
 */
#include "C2GraphicLayouts.h"

namespace kyn::c2 {
namespace {

// The first character lands in the low byte, so 'Y', 'V', '1', '2' gives 0x32315659, the value of
// kYV12. Going through uint8_t keeps a negative char from spreading its sign into the higher
// bytes.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Uses division, so a need not be a power of two, but it must not be zero. AlignUp(1080, 32) is
// 1111 / 32 * 32 = 1088.
constexpr uint64_t AlignUp(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

// How a format is laid out in memory.
enum class Kind {
    YV12,       // Y, then Cr, then Cb; chroma stride align16(stride / 2)
    I420,       // Y, then Cb, then Cr; chroma stride stride / 2
    NV12,       // Y, then interleaved Cb Cr
    NV21,       // Y, then interleaved Cr Cb
    P010,       // 16-bit Y, then interleaved 16-bit Cb Cr
    RGBA,       // 4 bytes: R G B A
    RGBX,       // 4 bytes: R G B, one unused
    BGRA,       // 4 bytes: B G R A
    BGRX,       // 4 bytes: B G R, one unused
    RGB888,     // 3 bytes: R G B
    RGB565,     // 16 bits: R in the top 5, G in the middle 6, B in the low 5
    BLOCK8,     // the maker's 8-bit block (tiled) formats, 16 x 32 blocks
    BLOCK10,    // the maker's 10-bit block formats
    NV12_AFBC,  // compressed NV12
    RGBA_AFBC,  // compressed RGBA
};

struct FormatEntry {
    uint32_t format;
    Kind kind;
    uint32_t realFormat;  // 0: the format itself
};

constexpr uint32_t kYV12 = 0x32315659;
constexpr uint32_t kYuvPrivate = 0x32315679;  // 'yV12'
constexpr uint32_t kI420 = 0x32315669;        // 'iV12'
constexpr uint32_t kNV12 = 0x1000;
constexpr uint32_t kNV21 = 0x11;
constexpr uint32_t kFlexibleYuv = 0x23;
constexpr uint32_t kImplementationDefined = 0x22;

// Scanned from the top with the first match winning, so a code should appear once. A new code for
// an existing Kind needs just a row here.
constexpr FormatEntry kFormats[] = {
        {kYV12, Kind::YV12, 0},
        {kYuvPrivate, Kind::YV12, 0},
        {kI420, Kind::I420, 0},
        {FourCc('Y', 'U', '1', '2'), Kind::I420, 0},
        {FourCc('Y', 'M', '1', '2'), Kind::I420, 0},
        {kNV12, Kind::NV12, 0},
        {FourCc('N', 'V', '1', '2'), Kind::NV12, 0},
        {kNV21, Kind::NV21, 0},
        {FourCc('N', 'V', '2', '1'), Kind::NV21, 0},
        // The flexible and the implementation-defined formats are NV12 on this platform.
        {kFlexibleYuv, Kind::NV12, kNV12},
        {kImplementationDefined, Kind::NV12, kNV12},
        {0x36, Kind::P010, 0},
        {FourCc('P', '0', '1', 'S'), Kind::P010, 0},
        {0x1, Kind::RGBA, 0},
        {0x2, Kind::RGBX, 0},
        {0x5, Kind::BGRA, 0},
        {0x101, Kind::BGRX, 0},
        {0x3, Kind::RGB888, 0},
        {0x4, Kind::RGB565, 0},
        {0x80001000, Kind::NV12_AFBC, 0},
        {0x80000001, Kind::RGBA_AFBC, 0},
        {0x7F000001, Kind::BLOCK8, 0},
        {0x7F000002, Kind::BLOCK8, 0},
        {0x10F, Kind::BLOCK8, 0},
        {FourCc('M', '2', '1', 'S'), Kind::BLOCK8, 0},
        {FourCc('M', '2', 'C', 'S'), Kind::BLOCK8, 0},
        {FourCc('M', 'A', 'C', 'S'), Kind::BLOCK8, 0},
        {0x7F000004, Kind::BLOCK10, 0},
        {0x7F000005, Kind::BLOCK10, 0},
        {0x7F000006, Kind::BLOCK10, 0},
        {0x7F000007, Kind::BLOCK10, 0},
        {0x7F000008, Kind::BLOCK10, 0},
        {0x7F000009, Kind::BLOCK10, 0},
        {0x7F00000A, Kind::BLOCK10, 0},
        {0x7F00000B, Kind::BLOCK10, 0},
        {FourCc('K', 'N', 'S', 'T'), Kind::BLOCK10, 0},
        {FourCc('K', 'N', 'S', 'R'), Kind::BLOCK10, 0},
        {FourCc('M', 'C', 'S', 'T'), Kind::BLOCK10, 0},
        {FourCc('M', 'C', 'S', 'R'), Kind::BLOCK10, 0},
        {FourCc('J', 'C', 'S', 'T'), Kind::BLOCK10, 0},
        {FourCc('J', 'C', 'S', 'R'), Kind::BLOCK10, 0},
        {FourCc('M', 'J', 'S', 'T'), Kind::BLOCK10, 0},
        {FourCc('M', 'J', 'S', 'R'), Kind::BLOCK10, 0},
};

const FormatEntry* FindFormat(uint32_t format) {
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

// The same sampling applies to columns and rows. The offset counts from the start of the root
// plane, unlike planeStart, which counts from the start of the allocation.
C2PlaneInfo Plane(C2PlaneInfo::channel_t channel, int32_t colInc, int32_t rowInc, uint32_t sampling,
                  uint32_t rootIx, uint32_t offset, uint32_t depth = 8, uint32_t bitDepth = 8,
                  uint32_t rightShift = 0) {
    C2PlaneInfo plane{};
    plane.channel = channel;
    plane.colInc = colInc;
    plane.rowInc = rowInc;
    plane.colSampling = sampling;
    plane.rowSampling = sampling;
    plane.allocatedDepth = depth;
    plane.bitDepth = bitDepth;
    plane.rightShift = rightShift;
    plane.endianness = depth > 8 ? C2PlaneInfo::LITTLE_END : C2PlaneInfo::NATIVE;
    plane.rootIx = rootIx;
    plane.offset = offset;
    return plane;
}

// Three separate planes: luma of |stride| bytes a row, then two chroma planes of |cstride|.
void ThreePlanes(C2GraphicAllocationInfo* info, uint32_t stride, uint32_t cstride, bool crFirst) {
    const uint64_t lumaSize = uint64_t(stride) * info->verticalStride;
    // Rounding up keeps a chroma row for the last line of an odd height: 1081 rows need 541.
    const uint64_t chromaSize = uint64_t(cstride) * ((info->verticalStride + 1) / 2);
    C2PlanarLayout& l = info->layout;
    l.type = C2PlanarLayout::TYPE_YUV;
    l.numPlanes = 3;
    l.rootPlanes = 3;
    l.planes[C2PlanarLayout::PLANE_Y] = Plane(C2PlaneInfo::CHANNEL_Y, 1, stride, 1, 0, 0);
    l.planes[C2PlanarLayout::PLANE_U] = Plane(C2PlaneInfo::CHANNEL_CB, 1, cstride, 2, 1, 0);
    l.planes[C2PlanarLayout::PLANE_V] = Plane(C2PlaneInfo::CHANNEL_CR, 1, cstride, 2, 2, 0);
    info->planeStart[C2PlanarLayout::PLANE_Y] = 0;
    // For YV12 at 1920 x 1080, luma takes 2073600 bytes and each chroma plane 960 * 540 = 518400.
    // Cr then starts at 2073600, Cb at 2592000, and the total is 3110400.
    info->planeStart[C2PlanarLayout::PLANE_U] = lumaSize + (crFirst ? chromaSize : 0);
    info->planeStart[C2PlanarLayout::PLANE_V] = lumaSize + (crFirst ? 0 : chromaSize);
    info->allocationSize = lumaSize + 2 * chromaSize;
}

// Luma, then one plane of interleaved chroma pairs; |bytes| per sample.
void TwoPlanes(C2GraphicAllocationInfo* info, uint32_t rowBytes, bool crFirst, uint32_t bytes) {
    const uint64_t lumaSize = uint64_t(rowBytes) * info->verticalStride;
    // A chroma row holds half as many samples per channel but two channels, so it is as long as a
    // luma row.
    const uint64_t chromaSize = uint64_t(rowBytes) * ((info->verticalStride + 1) / 2);
    const uint32_t depth = 8 * bytes;
    const uint32_t bitDepth = bytes == 2 ? 10 : 8;
    // The 10 bits sit at the top of each 16-bit sample, so a reader shifts right by 6.
    const uint32_t shift = bytes == 2 ? 6 : 0;
    // Both chroma channels share one root, the plane whose sample comes first in memory: Cb for
    // NV12, Cr for NV21.
    const uint32_t first = crFirst ? C2PlanarLayout::PLANE_V : C2PlanarLayout::PLANE_U;
    C2PlanarLayout& l = info->layout;
    l.type = C2PlanarLayout::TYPE_YUV;
    l.numPlanes = 3;
    l.rootPlanes = 2;
    l.planes[C2PlanarLayout::PLANE_Y] =
            Plane(C2PlaneInfo::CHANNEL_Y, bytes, rowBytes, 1, 0, 0, depth, bitDepth, shift);
    // Stepping to the next sample of a channel skips the other one, hence 2 * bytes. In NV12, Cb
    // has offset 0 and Cr offset 1; in P010 they are 0 and 2 with a step of 4.
    l.planes[C2PlanarLayout::PLANE_U] = Plane(C2PlaneInfo::CHANNEL_CB, 2 * bytes, rowBytes, 2,
                                              first, crFirst ? bytes : 0, depth, bitDepth, shift);
    l.planes[C2PlanarLayout::PLANE_V] = Plane(C2PlaneInfo::CHANNEL_CR, 2 * bytes, rowBytes, 2,
                                              first, crFirst ? 0 : bytes, depth, bitDepth, shift);
    info->planeStart[C2PlanarLayout::PLANE_Y] = 0;
    info->planeStart[C2PlanarLayout::PLANE_U] = lumaSize + (crFirst ? bytes : 0);
    info->planeStart[C2PlanarLayout::PLANE_V] = lumaSize + (crFirst ? 0 : bytes);
    info->allocationSize = lumaSize + chromaSize;
}

// One plane of packed pixels; |order| gives the byte of R, G, B and A (-1: absent).
void Packed(C2GraphicAllocationInfo* info, uint32_t bytes, const int (&order)[4]) {
    const uint32_t rowBytes = info->stride * bytes;
    // Without alpha, numPlanes is 3 and the loops stop before order[3], so the -1 is never stored
    // as an offset.
    const bool alpha = order[3] >= 0;
    const C2PlaneInfo::channel_t channels[] = {C2PlaneInfo::CHANNEL_R, C2PlaneInfo::CHANNEL_G,
                                               C2PlaneInfo::CHANNEL_B, C2PlaneInfo::CHANNEL_A};
    C2PlanarLayout& l = info->layout;
    l.type = alpha ? C2PlanarLayout::TYPE_RGBA : C2PlanarLayout::TYPE_RGB;
    l.numPlanes = alpha ? 4 : 3;
    l.rootPlanes = 1;
    // The root is the plane whose sample comes first in memory.
    uint32_t root = 0;
    // For BGRA the order is {2, 1, 0, 3}: order[2] is 0, so the B plane becomes the root and R
    // lies 2 bytes into the pixel.
    for (uint32_t i = 0; i < l.numPlanes; ++i) {
        if (order[i] == 0) root = i;
    }
    for (uint32_t i = 0; i < l.numPlanes; ++i) {
        l.planes[i] = Plane(channels[i], bytes, rowBytes, 1, root, order[i]);
        info->planeStart[i] = order[i];
    }
    info->allocationSize = uint64_t(rowBytes) * info->verticalStride;
}

// The three planes read the same 16-bit word and differ in shift and depth; red, for example, is
// the word shifted right by 11, 5 bits wide. planeStart is not set here and relies on
// ComputeGraphicLayout having zeroed it.
void Rgb565(C2GraphicAllocationInfo* info) {
    const uint32_t rowBytes = info->stride * 2;
    C2PlanarLayout& l = info->layout;
    l.type = C2PlanarLayout::TYPE_RGB;
    l.numPlanes = 3;
    l.rootPlanes = 1;
    l.planes[C2PlanarLayout::PLANE_R] =
            Plane(C2PlaneInfo::CHANNEL_R, 2, rowBytes, 1, 0, 0, 16, 5, 11);
    l.planes[C2PlanarLayout::PLANE_G] =
            Plane(C2PlaneInfo::CHANNEL_G, 2, rowBytes, 1, 0, 0, 16, 6, 5);
    l.planes[C2PlanarLayout::PLANE_B] =
            Plane(C2PlaneInfo::CHANNEL_B, 2, rowBytes, 1, 0, 0, 16, 5, 0);
    info->allocationSize = uint64_t(rowBytes) * info->verticalStride;
}

// Formats the CPU cannot address sample by sample: no planes, only a size.
void Opaque(C2GraphicAllocationInfo* info, uint64_t size) {
    // Clearing the layout leaves numPlanes at 0, the case in which C2Block2D::mapView hands out
    // the start of the memory as its first plane.
    info->layout = C2PlanarLayout{};
    info->layout.type = C2PlanarLayout::TYPE_UNKNOWN;
    info->allocationSize = size;
}

}  // namespace

// Returns false for an unknown format, a zero dimension or one above kMaxGraphicDimension, and
// leaves *info as it was.
bool ComputeGraphicLayout(uint32_t width, uint32_t height, uint32_t format,
                          C2GraphicAllocationInfo* info) {
    const FormatEntry* entry = FindFormat(format);
    if (!entry || width == 0 || height == 0 || width > kMaxGraphicDimension ||
        height > kMaxGraphicDimension) {
        return false;
    }
    // Starting from the caller's info preserves fields that are not computed here, such as usage
    // and generation.
    C2GraphicAllocationInfo out = *info;
    out.width = width;
    out.height = height;
    out.format = format;
    // The requested code stays in format while realFormat names the actual layout: a request for
    // 0x23 keeps format 0x23 and gets realFormat 0x1000.
    out.realFormat = entry->realFormat ? entry->realFormat : format;
    out.compressed = false;
    out.widthAlign = 0;
    out.heightAlign = 0;
    out.layout = C2PlanarLayout{};
    for (uint64_t& start : out.planeStart) start = 0;
    // Unpadded defaults, which the packed RGB kinds keep; the other kinds replace the stride
    // below.
    out.stride = width;
    out.verticalStride = height;

    switch (entry->kind) {
        case Kind::YV12: {
            out.stride = uint32_t(AlignUp(width, 16));
            out.widthAlign = 16;
            // Chroma is aligned a second time, after halving. A width of 100 gives stride 112,
            // half of which is 56, rounded up to 64; I420 at the same width stays at 56.
            ThreePlanes(&out, out.stride, uint32_t(AlignUp(out.stride / 2, 16)), true);
            break;
        }
        case Kind::I420:
            out.stride = uint32_t(AlignUp(width, 16));
            out.widthAlign = 16;
            ThreePlanes(&out, out.stride, out.stride / 2, false);
            break;
        case Kind::NV12:
        case Kind::NV21:
            out.stride = uint32_t(AlignUp(width, 16));
            out.widthAlign = 16;
            TwoPlanes(&out, out.stride, entry->kind == Kind::NV21, 1);
            break;
        case Kind::P010:
            out.stride = uint32_t(AlignUp(width, 32));
            out.widthAlign = 32;
            // The stride counts samples but TwoPlanes wants bytes, hence the doubling: width 1930
            // gives stride 1952 and rows of 3904 bytes.
            TwoPlanes(&out, 2 * out.stride, false, 2);
            break;
        case Kind::RGBA: Packed(&out, 4, {0, 1, 2, 3}); break;
        case Kind::RGBX: Packed(&out, 4, {0, 1, 2, -1}); break;
        case Kind::BGRA: Packed(&out, 4, {2, 1, 0, 3}); break;
        case Kind::BGRX: Packed(&out, 4, {2, 1, 0, -1}); break;
        case Kind::RGB888: Packed(&out, 3, {0, 1, 2, -1}); break;
        case Kind::RGB565: Rgb565(&out); break;
        case Kind::BLOCK8:
        case Kind::BLOCK10: {
            // Both directions are padded to whole 16 x 32 blocks, so 1920 x 1080 is sized as 1920
            // x 1088.
            out.stride = uint32_t(AlignUp(width, 16));
            out.verticalStride = uint32_t(AlignUp(height, 32));
            out.widthAlign = 16;
            out.heightAlign = 32;
            const uint64_t pixels = uint64_t(out.stride) * out.verticalStride;
            if (entry->kind == Kind::BLOCK8) {
                Opaque(&out, pixels + pixels / 2);
            } else {
                // Ten bits per sample is 5 / 4 bytes, and the luma part is rounded up to 512. At
                // 1920 x 1088 that is 2611200 for luma plus 1305600 for chroma, 3916800 in total.
                Opaque(&out, AlignUp(pixels * 5 / 4, 512) + (pixels / 2) * 5 / 4);
            }
            break;
        }
        case Kind::NV12_AFBC:
        case Kind::RGBA_AFBC: {
            out.stride = uint32_t(AlignUp(width, 32));
            out.verticalStride = uint32_t(AlignUp(height, 32));
            out.widthAlign = 32;
            out.heightAlign = 32;
            out.compressed = true;
            const uint64_t w = out.stride;
            const uint64_t h = out.verticalStride;
            // Amounts to 16 header bytes per 16 x 16 pixels. At 1920 x 1088 this is 68 * 1920 =
            // 130560, already a multiple of 256.
            const uint64_t header = AlignUp((h / 16) * w, 256);
            // The body is sized as if uncompressed, 3 / 2 bytes per pixel for NV12 and 4 for RGBA.
            // NV12 at 1920 x 1088 comes to 130560 + 3133440 = 3264000.
            Opaque(&out, header + (entry->kind == Kind::NV12_AFBC ? w * h * 3 / 2 : w * h * 4));
            break;
        }
    }
    *info = out;
    return true;
}

}  // namespace kyn::c2
