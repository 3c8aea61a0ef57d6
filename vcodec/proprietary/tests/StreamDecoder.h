// Test pictures for the engine, and its output decoded so tests can compare it with the source.
#pragma once

#include <cstdint>
#include <vector>

#include <testsupport/StreamDecode.h>

namespace vcodec::proprietary::test {

using kyn::test::DecodedPicture;
using kyn::test::lumaPsnr;

// |videoFormat| is the driver's encoder format (1, 4, 5, 11). |header| may be empty; it goes to
// the decoder out of band.
inline std::vector<DecodedPicture> decodeStream(uint32_t videoFormat,
                                                const std::vector<uint8_t>& header,
                                                const std::vector<std::vector<uint8_t>>& units) {
    using kyn::test::StreamCodec;
    const StreamCodec codec = videoFormat == 1    ? StreamCodec::kMpeg4
                              : videoFormat == 4  ? StreamCodec::kH263
                              : videoFormat == 11 ? StreamCodec::kHevc
                                                  : StreamCodec::kH264;
    return kyn::test::decodeStream(codec, header, units);
}

// A test picture (I420) that differs clearly from one index to the next.
std::vector<uint8_t> makePicture(uint32_t width, uint32_t height, uint32_t index);

}  // namespace vcodec::proprietary::test
