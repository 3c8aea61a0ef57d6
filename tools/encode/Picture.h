// Pictures as the program handles them: 8-bit 4:2:0 in three tightly packed planes, and the
// frame rate they come at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyn::encode {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> y;  // width x height
    std::vector<uint8_t> u;  // (width / 2) x (height / 2), sides rounded up
    std::vector<uint8_t> v;

    static Picture Blank(uint32_t width, uint32_t height);
    uint32_t chromaWidth() const { return (width + 1) / 2; }
    uint32_t chromaHeight() const { return (height + 1) / 2; }
};

// Pictures per second as a fraction, so that timestamps stay exact (30000/1001 and the like).
struct Rate {
    uint32_t num = 30;
    uint32_t den = 1;

    double value() const { return double(num) / double(den); }
    // Presentation time of picture |index| in microseconds, in integer arithmetic.
    int64_t timestampUs(uint64_t index) const { return int64_t(index * 1000000ull * den / num); }
};

}  // namespace kyn::encode
