// Where the pictures to encode come from: a raw YUV file, a Y4M file or the test pattern.
#pragma once

#include "Options.h"
#include "Picture.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kyn::encode {

class PictureSource {
public:
    enum class Result {
        kPicture,  // |picture| holds the next picture
        kEnd,      // no more pictures
        kShort,    // the input ends inside a picture; shortReason() says where
        kError,    // the input could not be read or is malformed; error() says why
    };

    virtual ~PictureSource() = default;

    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual Rate rate() const = 0;
    // How many pictures the input holds, when that is known in advance.
    virtual std::optional<uint64_t> pictureCount() const = 0;

    virtual Result read(Picture* picture) = 0;
    const std::string& error() const { return mError; }

protected:
    std::string mError;
};

// The source the options name (--input, --size, --format, --fps, --frames), or null with the
// reason in |error|: a file that cannot be opened, a malformed Y4M header, a raw file without
// --size, a Y4M file with --size or --format.
std::unique_ptr<PictureSource> OpenPictureSource(const Options& options, std::string* error);

}  // namespace kyn::encode
