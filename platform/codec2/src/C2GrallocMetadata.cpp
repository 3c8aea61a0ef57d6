/*
 * Unpacks the metadata of a graphic handle into optional outputs, and tells which 8-bit YUV 4:2:0
 * arrangement a mapped view has. The classifiers build on each other: IsYUV420 checks the plane
 * descriptions, then IsNV12 and IsI420 add tests on strides and plane addresses. They judge by
 * layout and pointers, without reading pixels or a format code.
 */
#include <C2AllocatorGralloc.h>
#include <C2BlockInternal.h>

namespace android {
namespace {

// A null output is skipped, so callers can ask for just the fields they need.
template <typename T>
void Put(T* out, T value) {
    if (out) *out = value;
}

}  // namespace

void _UnwrapNativeCodec2GrallocMetadata(const C2Handle* const handle, uint32_t* width,
                                        uint32_t* height, uint32_t* format, uint64_t* usage,
                                        uint32_t* stride, uint32_t* generation, uint64_t* igbpId,
                                        uint32_t* igbpSlot) {
    C2GraphicAllocationInfo info;
    // Starting over with a default info drops anything a failed parse may have filled in, so the
    // outputs then receive default values.
    if (!C2GraphicAllocation::ParseHandle(handle, &info)) info = C2GraphicAllocationInfo();
    Put(width, info.width);
    Put(height, info.height);
    Put(format, info.format);
    Put(usage, info.usage);
    Put(stride, info.stride);
    Put(generation, info.generation);
    Put(igbpId, info.producerId);
    Put(igbpSlot, info.producerSlot);
}

// Checks the plane slots, not their order in memory, so NV21 and YV12 layouts pass as well. A view
// that carries an error has TYPE_UNKNOWN and fails at the first test.
bool IsYUV420(const C2GraphicView& view) {
    const C2PlanarLayout layout = view.layout();
    if (layout.type != C2PlanarLayout::TYPE_YUV || layout.numPlanes != 3) return false;
    static const C2PlaneInfo::channel_t kChannels[] = {
            C2PlaneInfo::CHANNEL_Y, C2PlaneInfo::CHANNEL_CB, C2PlaneInfo::CHANNEL_CR};
    for (uint32_t i = 0; i < 3; ++i) {
        const C2PlaneInfo& plane = layout.planes[i];
        const uint32_t sampling = i == 0 ? 1 : 2;
        if (plane.channel != kChannels[i] || plane.allocatedDepth != 8 || plane.bitDepth != 8 ||
            plane.colSampling != sampling || plane.rowSampling != sampling) {
            return false;
        }
    }
    return true;
}

bool IsNV12(const C2GraphicView& view) {
    if (!IsYUV420(view)) return false;
    const C2PlanarLayout layout = view.layout();
    const C2PlaneInfo& u = layout.planes[C2PlanarLayout::PLANE_U];
    const C2PlaneInfo& v = layout.planes[C2PlanarLayout::PLANE_V];
    // The address test separates NV12 from NV21: Cr must sit one byte after Cb, whereas NV21 puts
    // it one byte before.
    return layout.rootPlanes == 2 && u.colInc == 2 && v.colInc == 2 && u.rowInc == v.rowInc &&
           view.data()[C2PlanarLayout::PLANE_V] == view.data()[C2PlanarLayout::PLANE_U] + 1;
}

bool IsI420(const C2GraphicView& view) {
    if (!IsYUV420(view)) return false;
    const C2PlanarLayout layout = view.layout();
    const C2PlaneInfo& u = layout.planes[C2PlanarLayout::PLANE_U];
    const C2PlaneInfo& v = layout.planes[C2PlanarLayout::PLANE_V];
    // Requiring Cb below Cr in memory rules out YV12, which stores Cr first.
    return layout.rootPlanes == 3 && u.colInc == 1 && v.colInc == 1 && u.rowInc == v.rowInc &&
           view.data()[C2PlanarLayout::PLANE_U] < view.data()[C2PlanarLayout::PLANE_V];
}

}  // namespace android
