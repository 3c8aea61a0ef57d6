// Reads one input picture in any of the supported layouts into planar 4:2:0 planes.
#pragma once

#include <enccore/Encoder.h>

struct AVFrame;

namespace kyn::enccore {

class PictureReader {
public:
    explicit PictureReader(const Settings& settings);

    // Checks that every plane the layout needs is present and large enough, then copies the
    // visible picture into `frame` (planar, the settings' size). On kBadInput `frame` is untouched.
    Status read(const Picture& picture, AVFrame* frame, std::string* why) const;

private:
    struct Source {
        const uint8_t* luma;
        const uint8_t* first;   // interleaved chroma, or U
        const uint8_t* second;  // V (planar only)
    };
    bool locate(const Picture& picture, Source* source, std::string* why) const;

    const uint32_t mWidth;
    const uint32_t mHeight;
    const uint32_t mStride;
    const uint32_t mSliceHeight;
    const PixelLayout mLayout;
};

}  // namespace kyn::enccore
