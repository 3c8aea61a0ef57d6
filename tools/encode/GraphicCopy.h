// Writing a picture into a graphic block through its view, whatever its plane layout.
#pragma once

#include "Picture.h"

#include <C2Buffer.h>

namespace kyn::encode {

// Copies |picture| into |view| sample by sample, following the view's planar layout.
// C2_BAD_VALUE when the view is not 8-bit YUV 4:2:0 of at least the picture's size.
c2_status_t CopyToView(const Picture& picture, C2GraphicView* view);

}  // namespace kyn::encode
