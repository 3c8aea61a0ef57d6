// Test helpers: synthetic input pictures, layouts, and what the encoder produced, decoded.
#pragma once

#include <enccore/Encoder.h>

#include <cstdint>
#include <vector>

namespace kyn::enccore::test {

// A planar 4:2:0 picture with tightly packed planes.
struct Planar {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> y, u, v;
};

// A smooth pattern that moves with `index`, so consecutive pictures differ but code well.
Planar makePicture(uint32_t width, uint32_t height, uint32_t index);

// `picture` laid out in one buffer as `layout` with the given stride and slice height.
std::vector<uint8_t> pack(const Planar& picture, PixelLayout layout, uint32_t stride,
                          uint32_t sliceHeight);

double psnr(const Planar& a, const Planar& b);

struct CodedUnit {
    Unit unit;
    std::vector<uint8_t> bytes;
};

// Takes every waiting unit out of `encoder` into `units`.
void takeAll(Encoder& encoder, std::vector<CodedUnit>* units);

// Encodes `count` pattern pictures (I420 unless the settings say otherwise) with timestamps
// 1000 * index + 7, drains, and returns every unit.
std::vector<CodedUnit> encodePattern(Encoder& encoder, uint32_t count);

// Decodes units (DecodeUnits.cpp). Codec-configuration units are fed as the decoder's
// out-of-band headers (`asExtradata`) or in band, in front of the next picture.
std::vector<Planar> decode(Codec codec, const std::vector<CodedUnit>& units, bool asExtradata);

}  // namespace kyn::enccore::test
