/*
 * Computes synthetic 4:2:0 pictures from nothing but size and index, so a test can rebuild any
 * picture that read() delivered by calling Make() with the same index. Only luma moves; chroma is
 * a fixed gradient.
 */
#include "TestPattern.h"

#include <algorithm>

namespace kyn::encode {

TestPattern::TestPattern(uint32_t width, uint32_t height, Rate rate, uint64_t count)
    : mWidth(width), mHeight(height), mRate(rate), mCount(count) {}

Picture TestPattern::Make(uint32_t width, uint32_t height, uint64_t index) {
    Picture picture = Picture::Blank(width, height);
    const uint32_t shift = uint32_t(index * 4);
    // Diagonal luma bands drifting to the right, and a bright square crossing the picture.
    const uint32_t side = std::max<uint32_t>(8, std::min(width, height) / 4);
    // Moves 8 pixels per picture and wraps at the width: at width 176, index 3 gives 24 and index
    // 22 gives 0 again. The max() avoids a modulo by zero.
    const uint32_t squareX = uint32_t((index * 8) % std::max<uint32_t>(1, width));
    const uint32_t squareY = height / 3;
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            // Doubling, masking and halving equals modulo 128, so values run from 32 to 159 and
            // stay below the square's 235. Adding width before subtracting keeps the unsigned sum
            // from wrapping. At width 176, index 0 has 80 at column 0, and index 1 has it at
            // column 4.
            uint8_t value = uint8_t(((col + row / 2 + width - shift % width) * 2) & 0xFF) / 2 + 32;
            if (col >= squareX && col < squareX + side && row >= squareY && row < squareY + side) {
                value = 235;
            }
            picture.y[size_t(row) * width + col] = value;
        }
    }
    const uint32_t cw = picture.chromaWidth();
    for (uint32_t row = 0; row < picture.chromaHeight(); ++row) {
        for (uint32_t col = 0; col < cw; ++col) {
            picture.u[size_t(row) * cw + col] = uint8_t(64 + (col * 128) / cw);
            picture.v[size_t(row) * cw + col] = uint8_t(192 - (row * 128) / picture.chromaHeight());
        }
    }
    return picture;
}

PictureSource::Result TestPattern::read(Picture* picture) {
    if (mNext >= mCount) return Result::kEnd;
    *picture = Make(mWidth, mHeight, mNext++);
    return Result::kPicture;
}

}  // namespace kyn::encode
