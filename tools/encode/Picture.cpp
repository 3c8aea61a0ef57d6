/*
 * Builds a black picture: luma 0, both chroma planes at the neutral 128.
 */
#include "Picture.h"

namespace kyn::encode {

Picture Picture::Blank(uint32_t width, uint32_t height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    // Widening to size_t before multiplying keeps large sizes from wrapping in 32 bits.
    picture.y.assign(size_t(width) * height, 0);
    const size_t chroma = size_t(picture.chromaWidth()) * picture.chromaHeight();
    picture.u.assign(chroma, 128);
    picture.v.assign(chroma, 128);
    return picture;
}

}  // namespace kyn::encode
