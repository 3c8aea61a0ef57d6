/*
 * Turns one 4:2:0 picture into a run of separately coded HEVC tiles followed by a table of their
 * sizes. tileGridFor first unpacks the tile size and works out the grid. encodeTiles then locates
 * the picture's planes and, tile by tile in raster order, crops an I420 copy, codes it with an
 * encoder of its own and notes how many bytes that added. The grid given to encodeTiles has to be
 * one that tileGridFor accepted, since the number of table entries is not checked again there.
 */
#include "HeifTiles.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <enccore/Encoder.h>

namespace kyn::vcodec_driver {
namespace {

// Where the 4:2:0 planes of a picture lie; strides are the picture's width (luma and
// interleaved chroma) or half of it (planar chroma).
struct Planes {
    const uint8_t* luma = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    uint32_t chromaStep = 1;  // 2 when U and V interleave
    uint32_t chromaStride = 0;
};

// Checks the plane sizes before it writes |out|, so a refused picture leaves |out| as it was. A
// plane count other than 1 or 2 is read as three separate planes.
bool locate(const Picture& p, Planes* out) {
    const size_t lumaBytes = size_t{p.width} * p.height;
    // Both chroma planes together: 1920x1080 has 2073600 luma bytes and 1036800 chroma bytes,
    // 518400 each for U and V.
    const size_t chromaBytes = lumaBytes / 2;
    const bool semiPlanar =
            p.pixelformat == V4L2_PIX_FMT_NV12 || p.pixelformat == V4L2_PIX_FMT_NV21;
    if (!semiPlanar && p.pixelformat != V4L2_PIX_FMT_YUV420 && p.pixelformat != V4L2_PIX_FMT_YVU420)
        return false;
    const uint8_t* chroma = nullptr;
    const uint8_t* second = nullptr;  // planar: the second quarter plane
    if (p.planes == 1) {
        if (p.planeSize[0] < lumaBytes + chromaBytes) return false;
        chroma = p.plane[0] + lumaBytes;
        second = chroma + chromaBytes / 2;
    } else if (p.planes == 2) {
        if (p.planeSize[0] < lumaBytes || p.planeSize[1] < chromaBytes) return false;
        chroma = p.plane[1];
        second = chroma + chromaBytes / 2;
    } else {
        if (p.planeSize[0] < lumaBytes || p.planeSize[1] < chromaBytes / 2 ||
            p.planeSize[2] < chromaBytes / 2)
            return false;
        chroma = p.plane[1];
        second = p.plane[2];
    }
    out->luma = p.plane[0];
    if (semiPlanar) {
        // NV12 starts each pair with U, NV21 with V, so the two pointers lie one byte apart and
        // share step and stride.
        const bool uFirst = p.pixelformat == V4L2_PIX_FMT_NV12;
        out->u = uFirst ? chroma : chroma + 1;
        out->v = uFirst ? chroma + 1 : chroma;
        out->chromaStep = 2;
        out->chromaStride = p.width;
    } else {
        // YVU420 stores V first; swapping the pointers here lets cropTile treat both orders alike.
        const bool uFirst = p.pixelformat == V4L2_PIX_FMT_YUV420;
        out->u = uFirst ? chroma : second;
        out->v = uFirst ? second : chroma;
        out->chromaStep = 1;
        out->chromaStride = p.width / 2;
    }
    return true;
}

// The tile at (x0, y0) as an I420 picture, reading the last column and row again past the edge.
std::vector<uint8_t> cropTile(const Picture& p, const Planes& src, uint32_t x0, uint32_t y0,
                              uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(size_t{w} * h * 3 / 2);
    uint8_t* y = out.data();
    for (uint32_t row = 0; row < h; ++row) {
        // With 1080 rows and tiles 512 high, the third tile row starts at 1024, so its rows from
        // 56 on all read row 1079.
        const uint32_t sy = std::min(y0 + row, p.height - 1);
        for (uint32_t col = 0; col < w; ++col)
            y[size_t{row} * w + col] =
                    src.luma[size_t{sy} * p.width + std::min(x0 + col, p.width - 1)];
    }
    uint8_t* u = y + size_t{w} * h;
    uint8_t* v = u + size_t{w} * h / 4;
    // The halves are exact because encodeTiles refuses odd picture sides and tileGridFor odd tile
    // sides.
    const uint32_t cw = p.width / 2, ch = p.height / 2;
    for (uint32_t row = 0; row < h / 2; ++row) {
        const uint32_t sy = std::min(y0 / 2 + row, ch - 1);
        for (uint32_t col = 0; col < w / 2; ++col) {
            const size_t at = size_t{sy} * src.chromaStride +
                              size_t{std::min(x0 / 2 + col, cw - 1)} * src.chromaStep;
            u[size_t{row} * (w / 2) + col] = src.u[at];
            v[size_t{row} * (w / 2) + col] = src.v[at];
        }
    }
    return out;
}

// Appends to |out|; on failure, units taken before the error stay there.
bool codeTile(const std::vector<uint8_t>& i420, uint32_t w, uint32_t h, const EncodeSettings& s,
              std::vector<uint8_t>* out) {
    enccore::Settings settings;
    settings.codec = enccore::Codec::kHevc;
    settings.width = w;
    settings.height = h;
    settings.layout = enccore::PixelLayout::kI420;
    settings.keyFramePeriod = 1;
    settings.prependHeaders = true;
    // A bitrate of 0 or less keeps the default of the encoder's settings.
    if (s.bitrate > 0) settings.bitrate = static_cast<uint32_t>(s.bitrate);
    std::string error;
    auto encoder = enccore::Encoder::create(settings, &error);
    if (!encoder) return false;
    enccore::Picture picture;
    picture.planes[0] = {i420.data(), i420.size()};
    picture.planeCount = 1;
    if (encoder->encode(picture) != enccore::Status::kOk ||
        encoder->drain() != enccore::Status::kOk)
        return false;
    // A first guess at the unit size: 393216 + 65536 bytes for a 512x512 tile.
    std::vector<uint8_t> unitBytes(i420.size() + 64 * 1024);
    while (encoder->hasUnit()) {
        enccore::Unit unit;
        const enccore::Status status =
                encoder->takeUnit({unitBytes.data(), unitBytes.size()}, &unit);
        // The retry relies on unit.size holding the needed size and on the unit still being
        // queued.
        if (status == enccore::Status::kBufferTooSmall) {
            unitBytes.resize(unit.size);
            continue;
        }
        if (status != enccore::Status::kOk) return false;
        out->insert(out->end(), unitBytes.begin(), unitBytes.begin() + unit.size);
    }
    return true;
}

void putLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// For 0x02000200 and 1920x1080 the tiles are 512x512, in 4 columns and 3 rows. |grid| is already
// filled in when too many tiles make this return false.
bool tileGridFor(int32_t packed, uint32_t width, uint32_t height, TileGrid* grid) {
    const uint32_t value = static_cast<uint32_t>(packed);
    const uint32_t tw = value >> 16, th = value & 0xFFFF;
    if (tw == 0 || th == 0 || tw % 2 || th % 2 || width == 0 || height == 0) return false;
    grid->tileWidth = tw;
    grid->tileHeight = th;
    grid->columns = (width + tw - 1) / tw;
    grid->rows = (height + th - 1) / th;
    return uint64_t{grid->columns} * grid->rows <= kMaxTableTiles;
}

bool encodeTiles(const Picture& picture, const TileGrid& grid, const EncodeSettings& settings,
                 std::vector<uint8_t>* out) {
    Planes planes;
    if (picture.width % 2 || picture.height % 2 || !locate(picture, &planes)) return false;
    out->clear();
    std::vector<uint8_t> table(kTileTableBytes, 0);
    uint32_t index = 0;
    for (uint32_t row = 0; row < grid.rows; ++row) {
        for (uint32_t col = 0; col < grid.columns; ++col, ++index) {
            const std::vector<uint8_t> tile =
                    cropTile(picture, planes, col * grid.tileWidth, row * grid.tileHeight,
                             grid.tileWidth, grid.tileHeight);
            const size_t before = out->size();
            // On failure |out| keeps the tiles coded so far, without a table.
            if (!codeTile(tile, grid.tileWidth, grid.tileHeight, settings, out)) return false;
            // Tile 2 has its number at byte 16 of the table and its size at byte 20.
            putLe32(&table[8 * index], index);
            putLe32(&table[8 * index + 4], static_cast<uint32_t>(out->size() - before));
        }
    }
    out->insert(out->end(), table.begin(), table.end());
    return true;
}

}  // namespace kyn::vcodec_driver
