// The pixel work of a blit job, done with libyuv: crop the source, convert between colour
// families, rotate, scale to the destination rectangle and write it in the destination's format.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <PxDefs.h>

namespace kyn::blit {

// One side of a job: a mapped buffer and how its picture lies in it. Planes follow each other
// in the buffer in the order of |planeSizes|.
struct Picture {
    uint8_t* base = nullptr;
    std::vector<uint32_t> planeSizes;
    uint32_t color = 0;
    uint32_t profile = 0;
    int width = 0;
    int height = 0;
    int yPitch = 0;
    int uvPitch = 0;
    // The rectangle read (source) or written (destination); resolved, never empty.
    int rectX = 0, rectY = 0, rectW = 0, rectH = 0;
};

bool IsConvertible(uint32_t color);

// Checks that the picture's format is convertible, its plane count and pitches fit the format,
// the planes hold every row, and the rectangle lies inside the picture (a zero width or height
// in |rect| meaning the whole picture, which is what the returned picture then holds). Empty on
// success, else the reason.
std::string CheckPicture(Picture* picture, const PxRect& rect);

// Size in bytes of all planes.
uint64_t TotalSize(const Picture& picture);

// Converts |src|'s rectangle into |dst|'s, rotating clockwise by |rotation| degrees first.
// Both pictures must have passed CheckPicture. Empty on success, else the reason.
std::string ConvertPicture(const Picture& src, const Picture& dst, int rotation);

}  // namespace kyn::blit
