// The default input: a moving pattern that codes well and differs from picture to picture.
#pragma once

#include "PictureSource.h"

namespace kyn::encode {

class TestPattern : public PictureSource {
public:
    TestPattern(uint32_t width, uint32_t height, Rate rate, uint64_t count);

    uint32_t width() const override { return mWidth; }
    uint32_t height() const override { return mHeight; }
    Rate rate() const override { return mRate; }
    std::optional<uint64_t> pictureCount() const override { return mCount; }
    Result read(Picture* picture) override;

    // Picture |index| of the pattern (what read() gives as the index-th picture).
    static Picture Make(uint32_t width, uint32_t height, uint64_t index);

private:
    uint32_t mWidth;
    uint32_t mHeight;
    Rate mRate;
    uint64_t mCount;
    uint64_t mNext = 0;
};

}  // namespace kyn::encode
