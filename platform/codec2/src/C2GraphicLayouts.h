// Plane layouts, strides and sizes of the pixel formats the graphic allocator makes.
#pragma once

#include <C2BlockInternal.h>

#include <cstdint>

namespace kyn::c2 {

// The largest picture side the allocator accepts.
constexpr uint32_t kMaxGraphicDimension = 16384;

// Fills the layout fields of |info| (real format, strides, alignments, size, planes) for a
// |width| x |height| picture of |format|. False for a format this platform does not allocate or
// an empty or oversized picture; |info| is then left as it was.
bool ComputeGraphicLayout(uint32_t width, uint32_t height, uint32_t format,
                          C2GraphicAllocationInfo* info);

}  // namespace kyn::c2
