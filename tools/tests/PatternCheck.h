// Checks an encoded stream against the moving test pattern it was made from.
#pragma once

#include "Options.h"

#include <cstdint>
#include <string>

namespace kyn::encode::test {

// Decodes |path| as |codec| and compares it, picture by picture, with pattern pictures |first|,
// |first|+1...: |count| pictures of |width|x|height|, each plane within |minPsnr| dB of the
// pattern (a neighbouring picture of the pattern scores below 20 dB), then the end.
void ExpectPatternPictures(Codec codec, const std::string& path, uint32_t width, uint32_t height,
                           uint32_t count, uint32_t first = 0, double minPsnr = 30.0);

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace kyn::encode::test
