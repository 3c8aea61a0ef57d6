/*
 * Builds I420 test pictures from size and index alone, so equal arguments give equal bytes and a
 * test can recreate its source.
 */
#include "StreamDecoder.h"

#include <cmath>
#include <cstring>

namespace vcodec::proprietary::test {

std::vector<uint8_t> makePicture(uint32_t width, uint32_t height, uint32_t index) {
    // 128 is neutral chroma; only luma is written below, so the pictures are grey.
    std::vector<uint8_t> picture(size_t(width) * height * 3 / 2, 128);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            // Stays within 60 to 160, so the cast cannot overflow.
            const double value = 110 + 50 * std::sin((col + 9.0 * index) / 11.0) *
                                               std::cos((row + 5.0 * index) / 13.0);
            picture[size_t(row) * width + col] = static_cast<uint8_t>(value);
        }
    }
    // A bright square that moves with the index tells neighbouring pictures apart.
    const uint32_t side = height / 4, left = (index * 13) % (width - side),
                   top = (index * 7) % (height - side);
    for (uint32_t row = top; row < top + side; ++row) {
        std::memset(&picture[size_t(row) * width + left], 235, side);
    }
    return picture;
}

}  // namespace vcodec::proprietary::test
