/*
 * Copies a tightly packed 8-bit 4:2:0 picture into a mapped graphic block. CopyToView checks the
 * view's layout in full before the first write, then copies Y, U and V with the steps the layout
 * gives.
 */
#include "GraphicCopy.h"

namespace kyn::encode {
namespace {

void CopyPlane(const uint8_t* source, uint32_t width, uint32_t height, const C2PlaneInfo& plane,
               uint8_t* destination) {
    for (uint32_t row = 0; row < height; ++row) {
        // The steps are signed byte counts, so the index is made signed before multiplying;
        // unsigned arithmetic would break a negative step.
        uint8_t* out = destination + ptrdiff_t(row) * plane.rowInc;
        const uint8_t* in = source + size_t(row) * width;
        for (uint32_t col = 0; col < width; ++col) {
            // With interleaved chroma colInc is 2, so samples 0, 1 and 2 land at bytes 0, 2 and 4.
            out[ptrdiff_t(col) * plane.colInc] = in[col];
        }
    }
}

bool IsPlane8Bit(const C2PlaneInfo& plane, uint32_t sampling) {
    return plane.allocatedDepth == 8 && plane.bitDepth == 8 && plane.colSampling == sampling &&
           plane.rowSampling == sampling;
}

}  // namespace

c2_status_t CopyToView(const Picture& picture, C2GraphicView* view) {
    const C2PlanarLayout layout = view->layout();
    // The type and plane count are tested before the planes are read. A larger view is accepted,
    // and its surplus stays unwritten.
    if (layout.type != C2PlanarLayout::TYPE_YUV || layout.numPlanes < 3 ||
        view->width() < picture.width || view->height() < picture.height ||
        !IsPlane8Bit(layout.planes[C2PlanarLayout::PLANE_Y], 1) ||
        !IsPlane8Bit(layout.planes[C2PlanarLayout::PLANE_U], 2) ||
        !IsPlane8Bit(layout.planes[C2PlanarLayout::PLANE_V], 2)) {
        return C2_BAD_VALUE;
    }
    uint8_t* const* planes = view->data();
    CopyPlane(picture.y.data(), picture.width, picture.height,
              layout.planes[C2PlanarLayout::PLANE_Y], planes[C2PlanarLayout::PLANE_Y]);
    CopyPlane(picture.u.data(), picture.chromaWidth(), picture.chromaHeight(),
              layout.planes[C2PlanarLayout::PLANE_U], planes[C2PlanarLayout::PLANE_U]);
    CopyPlane(picture.v.data(), picture.chromaWidth(), picture.chromaHeight(),
              layout.planes[C2PlanarLayout::PLANE_V], planes[C2PlanarLayout::PLANE_V]);
    return C2_OK;
}

}  // namespace kyn::encode
