/*
 * Makes synthetic pictures, lays them out as one encoder input buffer, runs them through an
 * Encoder and scores one picture against another. encodePattern drives the path: each picture goes
 * through makePicture and pack into encode, and takeAll empties the encoder before the next one
 * goes in. After the last picture the encoder is drained and emptied once more. A status other
 * than kOk becomes a std::runtime_error, so a failed run returns no partial list.
 */
#include "StreamCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kyn::enccore::test {

// Each sample depends only on its position and the index, so a test can rebuild the source of a
// decoded picture instead of keeping it. Chroma sizes round down for odd dimensions.
Planar makePicture(uint32_t width, uint32_t height, uint32_t index) {
    Planar p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t(width) * height);
    p.u.resize(size_t(width / 2) * (height / 2));
    p.v.resize(p.u.size());
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            const double x = col + 2.0 * index, y = row + 1.0 * index;
            // A little fresh noise in every picture keeps the rate control honest.
            const uint32_t hash = (row * 73856093u) ^ (col * 19349663u) ^ (index * 83492791u);
            // hash % 9 is 0 to 8, so the noise runs from -4 to 4.
            const double noise = double(hash % 9) - 4.0;
            const double value =
                    128 + 60 * std::sin(x / 13.0) * std::cos(y / 17.0) + 0.2 * (x - y) + noise;
            // The 0.2 * (x - y) ramp grows with the picture: at x = 1000, y = 0 it adds 200, more
            // than a byte can take on top of 128. The clamp keeps the conversion to uint8_t
            // defined.
            p.y[size_t(row) * width + col] = uint8_t(std::clamp(value, 16.0, 235.0));
        }
    }
    for (uint32_t row = 0; row < height / 2; ++row) {
        for (uint32_t col = 0; col < width / 2; ++col) {
            p.u[size_t(row) * (width / 2) + col] =
                    uint8_t(128 + 40 * std::sin((col + index) / 9.0));
            p.v[size_t(row) * (width / 2) + col] =
                    uint8_t(128 + 40 * std::cos((row + index) / 7.0));
        }
    }
    return p;
}

// Needs a stride of at least the width and a slice height of at least the height; otherwise rows
// overlap or run past the buffer.
std::vector<uint8_t> pack(const Planar& p, PixelLayout layout, uint32_t stride,
                          uint32_t sliceHeight) {
    const bool semiPlanar = layout == PixelLayout::kNV12 || layout == PixelLayout::kNV21;
    const uint32_t chromaStride = semiPlanar ? stride : stride / 2;
    // Bytes that no row covers keep 0xEE. With stride 64 and slice height 48 this is 4608 bytes:
    // 3072 luma, then 1536 chroma.
    std::vector<uint8_t> out(size_t(stride) * sliceHeight * 3 / 2, 0xEE);
    for (uint32_t row = 0; row < p.height; ++row) {
        std::memcpy(&out[size_t(row) * stride], &p.y[size_t(row) * p.width], p.width);
    }
    uint8_t* chroma = &out[size_t(stride) * sliceHeight];
    // Distance between the two chroma planes of the planar layouts, 32 * 24 = 768 bytes in the
    // example above. The interleaved layouts don't use it.
    const size_t quarter = size_t(chromaStride) * (sliceHeight / 2);
    const uint32_t cw = p.width / 2;
    for (uint32_t row = 0; row < p.height / 2; ++row) {
        const uint8_t* u = &p.u[size_t(row) * cw];
        const uint8_t* v = &p.v[size_t(row) * cw];
        uint8_t* line = chroma + size_t(row) * chromaStride;
        switch (layout) {
            case PixelLayout::kI420:
                std::memcpy(line, u, cw);
                std::memcpy(line + quarter, v, cw);
                break;
            case PixelLayout::kYV12:
                std::memcpy(line, v, cw);
                std::memcpy(line + quarter, u, cw);
                break;
            case PixelLayout::kNV12:
            case PixelLayout::kNV21:
                for (uint32_t i = 0; i < cw; ++i) {
                    line[2 * i] = layout == PixelLayout::kNV12 ? u[i] : v[i];
                    line[2 * i + 1] = layout == PixelLayout::kNV12 ? v[i] : u[i];
                }
                break;
        }
    }
    return out;
}

// Squared errors of all three planes are pooled into one figure, so in 4:2:0 luma carries two
// thirds of the weight.
double psnr(const Planar& a, const Planar& b) {
    double sum = 0;
    size_t count = 0;
    auto add = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            const double d = double(x[i]) - double(y[i]);
            sum += d * d;
        }
        count += x.size();
    };
    add(a.y, b.y);
    add(a.u, b.u);
    add(a.v, b.v);
    // Without any error the division below would be by zero, so equal pictures score a fixed 99.
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / count));
}

void takeAll(Encoder& encoder, std::vector<CodedUnit>* units) {
    std::vector<uint8_t> buffer(4 << 20);
    while (encoder.hasUnit()) {
        CodedUnit coded;
        const Status status = encoder.takeUnit({buffer.data(), buffer.size()}, &coded.unit);
        if (status != Status::kOk)
            throw std::runtime_error(std::string("takeUnit: ") + toString(status));
        // The large buffer is reused for the next unit, so only the bytes this unit filled are
        // copied out.
        coded.bytes.assign(buffer.begin(), buffer.begin() + coded.unit.size);
        units->push_back(std::move(coded));
    }
}

std::vector<CodedUnit> encodePattern(Encoder& encoder, uint32_t count) {
    const Settings& s = encoder.settings();
    // A stride or slice height of 0 in the settings stands for tightly packed rows.
    const uint32_t stride = s.stride ? s.stride : s.width;
    const uint32_t slice = s.sliceHeight ? s.sliceHeight : s.height;
    std::vector<CodedUnit> units;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes =
                pack(makePicture(s.width, s.height, i), s.layout, stride, slice);
        Picture picture;
        // One plane entry covers the whole picture, as pack puts luma and chroma in a single
        // buffer.
        picture.planes[0] = {bytes.data(), bytes.size()};
        picture.timestampUs = 1000 * int64_t(i) + 7;
        const Status status = encoder.encode(picture);
        if (status != Status::kOk)
            throw std::runtime_error(std::string("encode: ") + toString(status));
        takeAll(encoder, &units);
    }
    if (encoder.drain() != Status::kOk) throw std::runtime_error("drain failed");
    // Picks up units that became ready only through the drain.
    takeAll(encoder, &units);
    return units;
}

}  // namespace kyn::enccore::test
