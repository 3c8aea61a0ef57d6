// The engine's H.264 output decoded, headers in band as the engine writes them to a file; a
// packet the decoder refuses fails the whole stream.
#pragma once

#include <testsupport/StreamDecode.h>

namespace vcodec::v4l2::test {

using kyn::test::DecodedPicture;
using kyn::test::meanLuma;

// |config| is the codec-configuration data (may be empty when headers are in the units).
inline std::vector<DecodedPicture> decodeH264(const std::vector<uint8_t>& config,
                                              const std::vector<std::vector<uint8_t>>& units) {
    return kyn::test::decodeStream(kyn::test::StreamCodec::kH264, config, units,
                                   kyn::test::Headers::kInBand, kyn::test::Refusal::kFail);
}

}  // namespace vcodec::v4l2::test
