/*
 * Compares two descriptions of a picture in memory: the one the colour map's layout function gives
 * for a format, and the one the engine derives from its own colour and size. readsAsIs() first
 * requires both formats to be known and to share a colour code, then compares plane sizes, pitches
 * and plane count. engineReadsMapLayout() asks the same question with one format and size on both
 * sides.
 */
#include "C2KynVencInputLayout.h"

#include <algorithm>

#include <PxDefs.h>

namespace android {
namespace c2kynvenc {
namespace {

bool Planar(uint32_t color) { return color == PX_COLOR_YV12 || color == PX_COLOR_I420; }
bool Interleaved(uint32_t color) { return color == PX_COLOR_NV12 || color == PX_COLOR_NV21; }

// The engine's reading of a picture of colour |color| at |width| x |height|.
C2KynPlaneLayout EngineLayout(uint32_t color, uint32_t width, uint32_t height) {
    const uint32_t luma = width * height;
    if (Planar(color)) {
        const uint32_t chroma = (width / 2) * (height / 2);
        // For I420 at 1920 x 1080 this gives planes of 2073600, 518400 and 518400 bytes with
        // pitches 1920 and 960.
        return C2KynPlaneLayout{{luma, chroma, chroma}, width, width / 2, 3};
    }
    // The unused third size must be 0, because SameLayout() compares all three entries whatever
    // the plane count.
    return C2KynPlaneLayout{{luma, width * (height / 2), 0}, width, width, 2};
}

bool SameLayout(const C2KynPlaneLayout& a, const C2KynPlaneLayout& b) {
    return std::equal(a.planeSizes, a.planeSizes + 3, b.planeSizes) && a.yPitch == b.yPitch &&
           a.uvPitch == b.uvPitch && a.planeCount == b.planeCount;
}

}  // namespace

bool InputLayout::known(uint32_t format) const {
    // The map answers an unknown format with the I420 colour: only its own rows count.
    const bool listed =
            std::any_of(mMap.rows().begin(), mMap.rows().end(),
                        [format](const C2KynConvertMap::Row& row) { return row.key == format; });
    const uint32_t color = mMap.colorCodeOf(format);
    return listed && (Planar(color) || Interleaved(color));
}

bool InputLayout::readsAsIs(uint32_t format, uint32_t width, uint32_t height, uint32_t engineFormat,
                            uint32_t engineWidth, uint32_t engineHeight) const {
    if (!known(format) || !known(engineFormat)) return false;
    const uint32_t color = mMap.colorCodeOf(format);
    if (color != mMap.colorCodeOf(engineFormat)) return false;
    C2KynBufferMapFn mapLayout = mMap.layoutOf(color);
    return mapLayout != nullptr &&
           SameLayout(mapLayout(width, height), EngineLayout(color, engineWidth, engineHeight));
}

bool InputLayout::engineReadsMapLayout(uint32_t format, uint32_t width, uint32_t height) const {
    // An unknown format has no layout to compare, so it counts as no mismatch.
    return !known(format) || readsAsIs(format, width, height, format, width, height);
}

}  // namespace c2kynvenc
}  // namespace android
