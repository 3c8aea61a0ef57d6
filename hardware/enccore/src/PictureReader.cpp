/*
 * Copies an input picture into the three planes of a planar frame, dropping row padding and
 * separating interleaved chroma. read() first has locate() turn the plane count, strides and slice
 * height into source pointers and check the bytes behind them, and starts copying once that has
 * succeeded. Both steps share the geometry fixed at construction. The layout then decides which
 * chroma pointer is written to which frame plane.
 */
#include "PictureReader.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace kyn::enccore {
namespace {

bool isSemiPlanar(PixelLayout layout) {
    return layout == PixelLayout::kNV12 || layout == PixelLayout::kNV21;
}

// Bytes a plane of `rows` rows of `rowBytes` each, `stride` apart, needs.
size_t planeBytes(uint32_t rows, uint32_t rowBytes, uint32_t stride) {
    // The last row counts just its visible bytes, so a buffer may end without trailing padding:
    // 144 rows of 176 bytes at stride 192 need 143 * 192 + 176 = 27632 bytes, not 27648. Zero rows
    // are handled first because rows - 1 would wrap.
    return rows == 0 ? 0 : size_t(rows - 1) * stride + rowBytes;
}

bool fits(const Picture::Plane& plane, size_t offset, size_t bytes) {
    // The offset is compared before it is subtracted, so the remainder cannot wrap, and offset +
    // bytes is never formed, so it cannot overflow.
    return plane.data != nullptr && offset <= plane.size && bytes <= plane.size - offset;
}

void copyRows(uint8_t* dst, int dstStride, const uint8_t* src, uint32_t srcStride,
              uint32_t rowBytes, uint32_t rows) {
    for (uint32_t row = 0; row < rows; ++row) {
        std::memcpy(dst + size_t(row) * dstStride, src + size_t(row) * srcStride, rowBytes);
    }
}

// The first byte of a pair goes to dstU and the second to dstV. For NV21, where V comes first,
// read() swaps the destinations instead.
void splitRows(uint8_t* dstU, uint8_t* dstV, const int dstStride[2], const uint8_t* src,
               uint32_t srcStride, uint32_t pairs, uint32_t rows) {
    for (uint32_t row = 0; row < rows; ++row) {
        const uint8_t* in = src + size_t(row) * srcStride;
        uint8_t* u = dstU + size_t(row) * dstStride[0];
        uint8_t* v = dstV + size_t(row) * dstStride[1];
        for (uint32_t i = 0; i < pairs; ++i) {
            u[i] = in[2 * i];
            v[i] = in[2 * i + 1];
        }
    }
}

}  // namespace

// A stride or slice height of zero means there is no padding, so the width or height takes its
// place.
PictureReader::PictureReader(const Settings& settings)
    : mWidth(settings.width),
      mHeight(settings.height),
      mStride(settings.stride ? settings.stride : settings.width),
      mSliceHeight(settings.sliceHeight ? settings.sliceHeight : settings.height),
      mLayout(settings.layout) {}

bool PictureReader::locate(const Picture& picture, Source* source, std::string* why) const {
    const bool semiPlanar = isSemiPlanar(mLayout);
    const uint32_t chromaStride = semiPlanar ? mStride : mStride / 2;
    // A semi-planar row holds mWidth / 2 pairs of two bytes, which makes it as long as a luma row.
    const uint32_t chromaRowBytes = semiPlanar ? mWidth : mWidth / 2;
    const size_t lumaBytes = planeBytes(mHeight, mWidth, mStride);
    const size_t chromaBytes = planeBytes(mHeight / 2, chromaRowBytes, chromaStride);
    // Offset of the second planar chroma plane behind the first, in one buffer.
    const size_t quarterPlane = size_t(chromaStride) * (mSliceHeight / 2);
    // In a single buffer chroma follows the full slice height, not the visible one: stride 192 and
    // slice height 160 put it at byte 30720.
    const size_t chromaStart = size_t(mStride) * mSliceHeight;

    const Picture::Plane* chromaPlane = nullptr;
    size_t chromaOffset = 0;
    switch (picture.planeCount) {
        case 1:
            chromaPlane = &picture.planes[0];
            chromaOffset = chromaStart;
            break;
        case 2: chromaPlane = &picture.planes[1]; break;
        case 3:
            if (semiPlanar) {
                *why = "three planes given for a semi-planar layout";
                return false;
            }
            // Three planes are picked further down, so chromaPlane stays null and is not read on
            // this path.
            break;
        default:
            *why = "plane count " + std::to_string(picture.planeCount) + " is not 1, 2 or 3";
            return false;
    }
    if (!fits(picture.planes[0], 0, lumaBytes)) {
        *why = "luma plane missing or shorter than " + std::to_string(lumaBytes) + " bytes";
        return false;
    }
    source->luma = picture.planes[0].data;

    const Picture::Plane* planes[2];
    size_t offsets[2];
    if (picture.planeCount == 3) {
        planes[0] = &picture.planes[1];
        planes[1] = &picture.planes[2];
        offsets[0] = offsets[1] = 0;
    } else {
        planes[0] = planes[1] = chromaPlane;
        offsets[0] = chromaOffset;
        // At stride 192 and slice height 160 the second planar chroma plane lies 96 * 80 = 7680
        // bytes behind the first. Semi-planar input leaves this entry unused.
        offsets[1] = chromaOffset + quarterPlane;
    }
    const int chromaPlanes = semiPlanar ? 1 : 2;
    for (int i = 0; i < chromaPlanes; ++i) {
        if (!fits(*planes[i], offsets[i], chromaBytes)) {
            *why = "chroma plane missing or shorter than needed";
            return false;
        }
    }
    source->first = planes[0]->data + offsets[0];
    source->second = semiPlanar ? nullptr : planes[1]->data + offsets[1];
    return true;
}

Status PictureReader::read(const Picture& picture, AVFrame* frame, std::string* why) const {
    Source source{};
    if (!locate(picture, &source, why)) return Status::kBadInput;

    copyRows(frame->data[0], frame->linesize[0], source.luma, mStride, mWidth, mHeight);
    const uint32_t chromaRows = mHeight / 2;
    const uint32_t chromaWidth = mWidth / 2;
    switch (mLayout) {
        case PixelLayout::kI420:
            copyRows(frame->data[1], frame->linesize[1], source.first, mStride / 2, chromaWidth,
                     chromaRows);
            copyRows(frame->data[2], frame->linesize[2], source.second, mStride / 2, chromaWidth,
                     chromaRows);
            break;
        case PixelLayout::kYV12:
            // YV12 stores V ahead of U, so the first source plane goes to data[2].
            copyRows(frame->data[2], frame->linesize[2], source.first, mStride / 2, chromaWidth,
                     chromaRows);
            copyRows(frame->data[1], frame->linesize[1], source.second, mStride / 2, chromaWidth,
                     chromaRows);
            break;
        case PixelLayout::kNV12: {
            const int strides[2] = {frame->linesize[1], frame->linesize[2]};
            splitRows(frame->data[1], frame->data[2], strides, source.first, mStride, chromaWidth,
                      chromaRows);
            break;
        }
        case PixelLayout::kNV21: {
            const int strides[2] = {frame->linesize[2], frame->linesize[1]};
            splitRows(frame->data[2], frame->data[1], strides, source.first, mStride, chromaWidth,
                      chromaRows);
            break;
        }
    }
    return Status::kOk;
}

}  // namespace kyn::enccore
