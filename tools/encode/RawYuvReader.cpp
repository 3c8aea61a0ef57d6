/*
 * Reads headerless 4:2:0 pictures of a fixed size from a file it owns. Each read fills one buffer
 * exactly a picture long, then splits it into planes; that buffer's length is also the unit for
 * counting pictures.
 */
#include "RawYuvReader.h"

#include <cerrno>
#include <cstring>

namespace kyn::encode {

// Odd sides round up for chroma: 5x3 has 15 luma samples and two 3x2 chroma planes, 27 bytes in
// all.
size_t RawYuvReader::PictureBytes(uint32_t width, uint32_t height) {
    const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    return size_t(width) * height + 2 * chroma;
}

// Copy lengths come from the planes, so they must already be sized and the data must hold a whole
// picture.
void UnpackPicture(const uint8_t* data, RawLayout layout, Picture* picture) {
    const size_t luma = picture->y.size();
    const size_t chroma = picture->u.size();
    memcpy(picture->y.data(), data, luma);
    if (layout == RawLayout::kI420) {
        memcpy(picture->u.data(), data + luma, chroma);
        memcpy(picture->v.data(), data + luma + chroma, chroma);
        return;
    }
    // NV12 stores chroma as interleaved pairs, U first.
    const uint8_t* uv = data + luma;
    for (size_t i = 0; i < chroma; ++i) {
        picture->u[i] = uv[2 * i];
        picture->v[i] = uv[2 * i + 1];
    }
}

RawYuvReader::RawYuvReader(FILE* file, uint64_t fileSize, uint32_t width, uint32_t height,
                           RawLayout layout, Rate rate)
    : mFile(file),
      mFileSize(fileSize),
      mWidth(width),
      mHeight(height),
      mLayout(layout),
      mRate(rate),
      mBuffer(PictureBytes(width, height)) {}

RawYuvReader::~RawYuvReader() { fclose(mFile); }

std::optional<uint64_t> RawYuvReader::pictureCount() const {
    if (mFileSize == 0) return std::nullopt;
    // Rounds down, so a partial picture at the end is not counted.
    return mFileSize / mBuffer.size();
}

PictureSource::Result RawYuvReader::read(Picture* picture) {
    const size_t got = fread(mBuffer.data(), 1, mBuffer.size(), mFile);
    // Tested before the end of input, because a failed read can also return 0 bytes.
    if (got < mBuffer.size() && ferror(mFile)) {
        mError = std::string("reading the input failed: ") + strerror(errno);
        return Result::kError;
    }
    if (got == 0) return Result::kEnd;
    if (got < mBuffer.size()) {
        mError = "the input ends inside picture " + std::to_string(mRead + 1) + ": " +
                 std::to_string(got) + " of " + std::to_string(mBuffer.size()) + " bytes";
        return Result::kShort;
    }
    *picture = Picture::Blank(mWidth, mHeight);
    // Relies on the blank picture above for its plane sizes.
    UnpackPicture(mBuffer.data(), mLayout, picture);
    ++mRead;
    return Result::kPicture;
}

}  // namespace kyn::encode
