// Raw 4:2:0 pictures, one after another with nothing between them, in I420 or NV12 layout.
#pragma once

#include "PictureSource.h"

#include <cstdio>

namespace kyn::encode {

class RawYuvReader : public PictureSource {
public:
    // Takes ownership of |file|; |fileSize| is its length in bytes (0 when unknown).
    RawYuvReader(FILE* file, uint64_t fileSize, uint32_t width, uint32_t height, RawLayout layout,
                 Rate rate);
    ~RawYuvReader() override;

    uint32_t width() const override { return mWidth; }
    uint32_t height() const override { return mHeight; }
    Rate rate() const override { return mRate; }
    std::optional<uint64_t> pictureCount() const override;
    Result read(Picture* picture) override;

    // Bytes of one picture.
    static size_t PictureBytes(uint32_t width, uint32_t height);

private:
    FILE* mFile;
    uint64_t mFileSize;
    uint32_t mWidth;
    uint32_t mHeight;
    RawLayout mLayout;
    Rate mRate;
    uint64_t mRead = 0;
    std::vector<uint8_t> mBuffer;
};

// Splits one packed 4:2:0 picture of |layout| into |picture| (already sized).
void UnpackPicture(const uint8_t* data, RawLayout layout, Picture* picture);

}  // namespace kyn::encode
