// Questions about the plane layout of a picture view.
#pragma once

#include <C2Buffer.h>

namespace android {

// 8-bit YUV 4:2:0: three planes Y, U, V, chroma subsampled by 2 both ways.
bool IsYUV420(const C2GraphicView& view);
// YUV 4:2:0 with U and V interleaved in one plane, U first.
bool IsNV12(const C2GraphicView& view);
// YUV 4:2:0 with U and V in planes of their own, U before V.
bool IsI420(const C2GraphicView& view);

}  // namespace android
