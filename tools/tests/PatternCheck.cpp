/*
 * Decodes a written stream and holds it against pattern pictures made afresh from their numbers,
 * so no reference file is needed.
 */
#include "PatternCheck.h"

#include "Psnr.h"
#include "StreamDecoder.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

namespace kyn::encode::test {

// A failed ASSERT returns from this function, not from the calling test, which carries on.
void ExpectPatternPictures(Codec codec, const std::string& path, uint32_t width, uint32_t height,
                           uint32_t count, uint32_t first, double minPsnr) {
    std::string error;
    std::unique_ptr<StreamDecoder> decoder = StreamDecoder::Open(codec, path, &error);
    ASSERT_NE(decoder, nullptr) << error;
    Picture decoded;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(decoder->next(&decoded), StreamDecoder::Result::kPicture)
                << CodecName(codec) << " picture " << i << ": " << decoder->error();
        // Sizes are checked first, since planes of different sizes have no meaningful PSNR.
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        const Picture original = TestPattern::Make(width, height, first + i);
        EXPECT_GT(PlanePsnr(original.y, decoded.y), minPsnr)
                << CodecName(codec) << " picture " << i;
        EXPECT_GT(PlanePsnr(original.u, decoded.u), minPsnr)
                << CodecName(codec) << " picture " << i;
    }
    // Catches a stream that holds more pictures than were asked for.
    EXPECT_EQ(decoder->next(&decoded), StreamDecoder::Result::kEnd) << CodecName(codec);
}

}  // namespace kyn::encode::test
