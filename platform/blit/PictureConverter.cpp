/*
 * Checks pictures in mapped buffers and converts one rectangle into another with libyuv. Read
 * copies the source rectangle into a tightly packed Work, either I420 or ARGB, so the later steps
 * handle two layouts instead of every format. ConvertPicture then changes the colour family,
 * rotates and scales as needed, and Write stores the result in the destination's format.
 * CheckPicture must run on both pictures first, because it also fills in the rectangle that the
 * pixel code uses without further bounds checks.
 */
#include "PictureConverter.h"

#include <libyuv.h>

namespace kyn::blit {
namespace {

enum class Family { kNone, kYuv, kRgb };

struct Format {
    Family family;
    // CheckPicture requires exactly this many entries in planeSizes.
    uint32_t planes;
    int bytesPerPixel;  // RGB only
};

Format FormatOf(uint32_t color) {
    switch (color) {
        case PX_COLOR_I420:
        case PX_COLOR_YV12: return {Family::kYuv, 3, 0};
        case PX_COLOR_NV12:
        case PX_COLOR_NV21: return {Family::kYuv, 2, 0};
        case PX_COLOR_RGBA8888:
        case PX_COLOR_BGRA8888: return {Family::kRgb, 1, 4};
        case PX_COLOR_RGB888: return {Family::kRgb, 1, 3};
        case PX_COLOR_RGB565: return {Family::kRgb, 1, 2};
        // A code not listed ends up as kNone, which makes IsConvertible return false and
        // CheckPicture refuse the picture.
        default: return {Family::kNone, 0, 0};
    }
}

bool IsFullRange(uint32_t profile) {
    return profile == PX_PROFILE_FULL_BT601 || profile == PX_PROFILE_FULL_BT709 ||
           profile == PX_PROFILE_FULL_BT2020;
}

const libyuv::YuvConstants* MatrixOf(uint32_t profile) {
    switch (profile) {
        case PX_PROFILE_BT709: return &libyuv::kYuvH709Constants;
        case PX_PROFILE_FULL_BT601: return &libyuv::kYuvJPEGConstants;
        case PX_PROFILE_BT2020: return &libyuv::kYuv2020Constants;
        case PX_PROFILE_FULL_BT709: return &libyuv::kYuvF709Constants;
        case PX_PROFILE_FULL_BT2020: return &libyuv::kYuvV2020Constants;
        // A profile not listed above is read as limited-range BT.601.
        default: return &libyuv::kYuvI601Constants;
    }
}

// A picture in one of the two working layouts: I420 (tight planes) or ARGB (tight rows).
struct Work {
    // Decides which vectors are filled: y, u and v for kYuv, argb for kRgb. The others stay empty.
    Family family = Family::kNone;
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v, argb;

    // Rounds up so that an odd last column still has chroma: a width of 5 gives 3 samples.
    int cw() const { return (w + 1) / 2; }
    int ch() const { return (h + 1) / 2; }

    static Work Make(Family family, int w, int h) {
        Work work;
        work.family = family;
        work.w = w;
        work.h = h;
        if (family == Family::kYuv) {
            // Widened before multiplying, so a large picture does not overflow int.
            work.y.resize(static_cast<size_t>(w) * h);
            work.u.resize(static_cast<size_t>(work.cw()) * work.ch());
            work.v.resize(work.u.size());
        } else {
            work.argb.resize(static_cast<size_t>(w) * h * 4);
        }
        return work;
    }
};

// Planes of a picture, with the chroma planes in U, V order whatever the buffer's order.
struct Planes {
    uint8_t* p0;
    uint8_t* p1;
    uint8_t* p2;
};

Planes PlanesAt(const Picture& picture) {
    uint8_t* plane[3] = {picture.base, nullptr, nullptr};
    uint64_t offset = 0;
    // Each plane starts where the previous one ends. Sizes of 100, 25 and 25 put the second plane
    // at base + 100 and the third at base + 125.
    for (size_t i = 1; i < picture.planeSizes.size() && i < 3; ++i) {
        offset += picture.planeSizes[i - 1];
        plane[i] = picture.base + offset;
    }
    // Chroma starts at the even position at or before the rectangle's corner.
    const int x = picture.rectX, y = picture.rectY;
    const Format format = FormatOf(picture.color);
    if (format.family == Family::kRgb) {
        return {plane[0] + static_cast<size_t>(y) * picture.yPitch +
                        static_cast<size_t>(x) * format.bytesPerPixel,
                nullptr, nullptr};
    }
    uint8_t* luma = plane[0] + static_cast<size_t>(y) * picture.yPitch + x;
    // One chroma row serves two luma rows, so a rectangle starting at y = 6 begins at chroma row
    // 3.
    size_t chromaRow = static_cast<size_t>(y / 2) * picture.uvPitch;
    // The two chroma samples are interleaved, two bytes per pair. x = 6 skips three pairs, which
    // is 6 bytes.
    if (format.planes == 2) return {luma, plane[1] + chromaRow + (x / 2) * 2, nullptr};
    uint8_t* first = plane[1] + chromaRow + x / 2;
    uint8_t* second = plane[2] + chromaRow + x / 2;
    // YV12 stores V before U. Swapping the pointers here lets Read and Write treat it exactly like
    // I420.
    if (picture.color == PX_COLOR_YV12) return {luma, second, first};
    return {luma, first, second};
}

// |out| must already have the source's family and the rectangle's size, since the copies write
// straight into its vectors. Returns libyuv's result, where 0 is success, or -1 for a colour
// without a case.
int Read(const Picture& src, Work* out) {
    const Planes p = PlanesAt(src);
    const int w = src.rectW, h = src.rectH;
    switch (src.color) {
        case PX_COLOR_I420:
        case PX_COLOR_YV12:
            return libyuv::I420Copy(p.p0, src.yPitch, p.p1, src.uvPitch, p.p2, src.uvPitch,
                                    out->y.data(), w, out->u.data(), out->cw(), out->v.data(),
                                    out->cw(), w, h);
        case PX_COLOR_NV12:
            return libyuv::NV12ToI420(p.p0, src.yPitch, p.p1, src.uvPitch, out->y.data(), w,
                                      out->u.data(), out->cw(), out->v.data(), out->cw(), w, h);
        case PX_COLOR_NV21:
            return libyuv::NV21ToI420(p.p0, src.yPitch, p.p1, src.uvPitch, out->y.data(), w,
                                      out->u.data(), out->cw(), out->v.data(), out->cw(), w, h);
        // libyuv names formats by the little-endian word, so bytes in memory order R, G, B, A are
        // its ABGR. In the same way its RAW is R, G, B in memory.
        case PX_COLOR_RGBA8888:
            return libyuv::ABGRToARGB(p.p0, src.yPitch, out->argb.data(), w * 4, w, h);
        case PX_COLOR_BGRA8888:
            return libyuv::ARGBCopy(p.p0, src.yPitch, out->argb.data(), w * 4, w, h);
        case PX_COLOR_RGB888:
            return libyuv::RAWToARGB(p.p0, src.yPitch, out->argb.data(), w * 4, w, h);
        case PX_COLOR_RGB565:
            return libyuv::RGB565ToARGB(p.p0, src.yPitch, out->argb.data(), w * 4, w, h);
    }
    return -1;
}

// Takes the size from |in|, not from |dst|, so the work must already match the destination
// rectangle and its family. ConvertPicture makes sure of both before calling.
int Write(const Work& in, const Picture& dst) {
    const Planes p = PlanesAt(dst);
    const int w = in.w, h = in.h;
    switch (dst.color) {
        case PX_COLOR_I420:
        case PX_COLOR_YV12:
            return libyuv::I420Copy(in.y.data(), w, in.u.data(), in.cw(), in.v.data(), in.cw(),
                                    p.p0, dst.yPitch, p.p1, dst.uvPitch, p.p2, dst.uvPitch, w, h);
        case PX_COLOR_NV12:
            return libyuv::I420ToNV12(in.y.data(), w, in.u.data(), in.cw(), in.v.data(), in.cw(),
                                      p.p0, dst.yPitch, p.p1, dst.uvPitch, w, h);
        case PX_COLOR_NV21:
            return libyuv::I420ToNV21(in.y.data(), w, in.u.data(), in.cw(), in.v.data(), in.cw(),
                                      p.p0, dst.yPitch, p.p1, dst.uvPitch, w, h);
        case PX_COLOR_RGBA8888:
            return libyuv::ARGBToABGR(in.argb.data(), w * 4, p.p0, dst.yPitch, w, h);
        case PX_COLOR_BGRA8888:
            return libyuv::ARGBCopy(in.argb.data(), w * 4, p.p0, dst.yPitch, w, h);
        case PX_COLOR_RGB888:
            return libyuv::ARGBToRAW(in.argb.data(), w * 4, p.p0, dst.yPitch, w, h);
        case PX_COLOR_RGB565:
            return libyuv::ARGBToRGB565(in.argb.data(), w * 4, p.p0, dst.yPitch, w, h);
    }
    return -1;
}

// YUV pictures are read in the source's colour profile and written in the destination's range.
Work ChangeFamily(const Work& in, Family to, uint32_t srcProfile, uint32_t dstProfile) {
    Work out = Work::Make(to, in.w, in.h);
    if (to == Family::kRgb) {
        // Only this direction uses a profile's matrix, and the ARGB it produces is opaque.
        libyuv::I420ToARGBMatrix(in.y.data(), in.w, in.u.data(), in.cw(), in.v.data(), in.cw(),
                                 out.argb.data(), in.w * 4, MatrixOf(srcProfile), in.w, in.h);
    } else if (IsFullRange(dstProfile)) {
        libyuv::ARGBToJ420(in.argb.data(), in.w * 4, out.y.data(), in.w, out.u.data(), out.cw(),
                           out.v.data(), out.cw(), in.w, in.h);
    } else {
        libyuv::ARGBToI420(in.argb.data(), in.w * 4, out.y.data(), in.w, out.u.data(), out.cw(),
                           out.v.data(), out.cw(), in.w, in.h);
    }
    return out;
}

Work Rotate(const Work& in, int rotation) {
    const bool swap = rotation == 90 || rotation == 270;
    // A quarter turn exchanges the sides: 640x480 becomes 480x640. The output has to be allocated
    // that way before libyuv writes to it.
    Work out = Work::Make(in.family, swap ? in.h : in.w, swap ? in.w : in.h);
    // The values of libyuv's RotationMode are the degrees themselves, so the cast holds for 0, 90,
    // 180 and 270 and for nothing else.
    const auto mode = static_cast<libyuv::RotationMode>(rotation);
    if (in.family == Family::kYuv) {
        libyuv::I420Rotate(in.y.data(), in.w, in.u.data(), in.cw(), in.v.data(), in.cw(),
                           out.y.data(), out.w, out.u.data(), out.cw(), out.v.data(), out.cw(),
                           in.w, in.h, mode);
    } else {
        libyuv::ARGBRotate(in.argb.data(), in.w * 4, out.argb.data(), out.w * 4, in.w, in.h, mode);
    }
    return out;
}

Work Scale(const Work& in, int w, int h) {
    Work out = Work::Make(in.family, w, h);
    if (in.family == Family::kYuv) {
        libyuv::I420Scale(in.y.data(), in.w, in.u.data(), in.cw(), in.v.data(), in.cw(), in.w, in.h,
                          out.y.data(), w, out.u.data(), out.cw(), out.v.data(), out.cw(), w, h,
                          libyuv::kFilterBox);
    } else {
        libyuv::ARGBScale(in.argb.data(), in.w * 4, in.w, in.h, out.argb.data(), w * 4, w, h,
                          libyuv::kFilterBox);
    }
    return out;
}

// Bytes that |rows| rows of |rowBytes| need with |pitch| between row starts.
uint64_t Needed(int rows, int64_t pitch, int64_t rowBytes) {
    // The last row needs no padding after it. Three rows of 50 bytes at a pitch of 64 need 2 * 64
    // + 50 = 178 bytes, not 192.
    return rows <= 0 ? 0 : static_cast<uint64_t>(pitch) * (rows - 1) + rowBytes;
}

}  // namespace

bool IsConvertible(uint32_t color) { return FormatOf(color).family != Family::kNone; }

uint64_t TotalSize(const Picture& picture) {
    uint64_t total = 0;
    // Added up in 64 bits, because several 32-bit plane sizes can exceed 32 bits together.
    for (uint32_t size : picture.planeSizes) total += size;
    return total;
}

std::string CheckPicture(Picture* picture, const PxRect& rect) {
    const Format format = FormatOf(picture->color);
    if (format.family == Family::kNone) return "colour code not converted by this blitter";
    if (picture->width <= 0 || picture->height <= 0) return "empty picture";
    // Must come before the size checks, which index sizes[0] and rely on the count for the chroma
    // planes.
    if (picture->planeSizes.size() != format.planes) return "plane count does not fit the format";
    // 64-bit copies keep the row size products and the rectangle sums below from overflowing.
    const int64_t w = picture->width, h = picture->height;
    const auto& sizes = picture->planeSizes;
    if (format.family == Family::kRgb) {
        if (picture->yPitch < w * format.bytesPerPixel) return "pitch shorter than a row";
        if (sizes[0] < Needed(h, picture->yPitch, w * format.bytesPerPixel)) {
            return "plane too small for the picture";
        }
    } else {
        const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Two-plane formats hold both chroma samples in one row. A width of 5 gives cw = 3, so
        // NV12 needs 6 bytes per chroma row and I420 needs 3.
        const int64_t chromaRow = format.planes == 2 ? 2 * cw : cw;
        if (picture->yPitch < w || picture->uvPitch < chromaRow) return "pitch shorter than a row";
        if (sizes[0] < Needed(h, picture->yPitch, w)) return "plane too small for the picture";
        for (size_t i = 1; i < sizes.size(); ++i) {
            if (sizes[i] < Needed(ch, picture->uvPitch, chromaRow)) {
                return "plane too small for the picture";
            }
        }
    }
    int64_t x = rect.x, y = rect.y;
    // A zero size reaches from the start position to the picture's edge. In a picture 100 wide, x
    // = 20 and w = 0 give a width of 80.
    int64_t rw = rect.w != 0 ? rect.w : w - x, rh = rect.h != 0 ? rect.h : h - y;
    if (x >= w || y >= h || rw <= 0 || rh <= 0 || x + rw > w || y + rh > h) {
        return "rectangle outside the picture";
    }
    // An odd start would fall inside a 2x2 block sharing one chroma sample, and PlanesAt could not
    // point at it. Odd widths and heights are accepted, as chroma sizes round up.
    if (format.family == Family::kYuv && (x % 2 != 0 || y % 2 != 0)) {
        return "rectangle of a YUV picture starts at an odd position";
    }
    // Stored only after every check has passed, so a refused picture keeps its earlier rectangle.
    picture->rectX = static_cast<int>(x);
    picture->rectY = static_cast<int>(y);
    picture->rectW = static_cast<int>(rw);
    picture->rectH = static_cast<int>(rh);
    return "";
}

std::string ConvertPicture(const Picture& src, const Picture& dst, int rotation) {
    const Family from = FormatOf(src.color).family;
    const Family to = FormatOf(dst.color).family;
    Work work = Work::Make(from, src.rectW, src.rectH);
    if (Read(src, &work) != 0) return "reading the source failed";
    // Done first, so rotation and scaling work in the layout that Write expects.
    if (from != to) work = ChangeFamily(work, to, src.profile, dst.profile);
    // Rotation comes before the size comparison because it can swap the sides. A 640x480 source
    // turned by 90 becomes 480x640, and a 240x320 destination then needs a plain halving.
    if (rotation != 0) work = Rotate(work, rotation);
    if (work.w != dst.rectW || work.h != dst.rectH) work = Scale(work, dst.rectW, dst.rectH);
    if (Write(work, dst) != 0) return "writing the destination failed";
    return "";
}

}  // namespace kyn::blit
