// Decodes what the engine produced with libavcodec, so tests can compare it with the source.
#pragma once

#include <cstdint>
#include <vector>

namespace vcodec::proprietary::test {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;  // width x height
    char type = '?';            // 'I', 'P' or 'B'
    int qp = -1;                // the picture's mean quantiser as the decoder read it; -1 unknown
};

// |videoFormat| is the driver's encoder format (1, 4, 5, 11). |header| may be empty.
std::vector<DecodedPicture> decodeStream(uint32_t videoFormat, const std::vector<uint8_t>& header,
                                         const std::vector<std::vector<uint8_t>>& units);

// A test picture (I420) that differs clearly from one index to the next.
std::vector<uint8_t> makePicture(uint32_t width, uint32_t height, uint32_t index);

double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace vcodec::proprietary::test
