// Decodes what the engine returned with libavcodec, so tests can check the pictures.
#pragma once

#include <cstdint>
#include <vector>

namespace vcodec::v4l2::test {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    double meanLuma = 0;
};

// |config| is the codec-configuration data (may be empty when headers are in the units);
// returns the pictures in output order, or an empty list when the decoder failed.
std::vector<DecodedPicture> decodeH264(const std::vector<uint8_t>& config,
                                       const std::vector<std::vector<uint8_t>>& units);

}  // namespace vcodec::v4l2::test
