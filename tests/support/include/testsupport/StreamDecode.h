// Decodes what an encoder produced with libavcodec, so that tests can check the pictures
// against what went in.
#pragma once

#include <cstdint>
#include <vector>

namespace kyn::test {

enum class StreamCodec { kH264, kHevc, kMpeg4, kH263 };

// A 4:2:0 picture with tightly packed planes.
struct Yuv420 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> y, u, v;
};

struct DecodedPicture : Yuv420 {
    char type = '?';  // 'I', 'P' or 'B'
    int qp = -1;      // the picture's mean quantiser as the decoder read it; -1 unknown
};

// Where the stream's codec configuration goes: to the decoder as its out-of-band headers, or in
// front of the first packet, as a stream written to a file holds it.
enum class Headers { kOutOfBand, kInBand };

// What a packet the decoder refuses (or an empty one) does: skipped, or the whole stream counts
// as undecodable.
enum class Refusal { kSkip, kFail };

// Decodes `packets` in order, one decoder packet each. `headers` may be empty. Returns the
// pictures in output order; none when the decoder cannot be opened or, under Refusal::kFail,
// when it refused a packet.
std::vector<DecodedPicture> decodeStream(StreamCodec codec, const std::vector<uint8_t>& headers,
                                         const std::vector<std::vector<uint8_t>>& packets,
                                         Headers placement = Headers::kOutOfBand,
                                         Refusal refusal = Refusal::kSkip);

double meanLuma(const Yuv420& picture);

// Of two luma planes of one size; 0 when the sizes differ or the planes are empty.
double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace kyn::test
