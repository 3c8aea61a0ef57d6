// Y4M files: a "YUV4MPEG2" header line with the size and rate, then each picture after a
// "FRAME" line. Only 8-bit 4:2:0 colour spaces are read.
#pragma once

#include "PictureSource.h"

#include <cstdio>

namespace kyn::encode {

class Y4mReader : public PictureSource {
public:
    // Reads the header from |file| (taking ownership of it either way). Null with the reason in
    // |error| for a header that is not Y4M, is malformed or names another colour space.
    static std::unique_ptr<Y4mReader> Open(FILE* file, uint64_t fileSize, std::string* error);
    ~Y4mReader() override;

    uint32_t width() const override { return mWidth; }
    uint32_t height() const override { return mHeight; }
    Rate rate() const override { return mRate; }
    // Replaces the header's rate (F), or the 30 per second of a header without one.
    void setRate(Rate rate) { mRate = rate; }
    std::optional<uint64_t> pictureCount() const override;
    Result read(Picture* picture) override;

private:
    explicit Y4mReader(FILE* file) : mFile(file) {}
    bool parseHeader(const std::string& header, std::string* error);

    FILE* mFile;
    uint64_t mFileSize = 0;
    uint64_t mHeaderBytes = 0;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    Rate mRate;
    uint64_t mRead = 0;
    std::vector<uint8_t> mBuffer;
};

}  // namespace kyn::encode
