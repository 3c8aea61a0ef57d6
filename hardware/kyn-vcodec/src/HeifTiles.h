// A HEIF picture as the driver codes it: a grid of tiles, each an HEVC picture of its own with
// the stream headers in front (so every tile decodes alone), back to back from the start of the
// output, followed by the table of tile sizes in the last 4096 bytes: one 8-byte entry per tile
// in raster order, little-endian (grid number, size in bytes), the rest zero.
#pragma once

#include <cstdint>
#include <vector>

#include "EncodeSession.h"

namespace kyn::vcodec_driver {

constexpr uint32_t kTileTableBytes = 4096;
constexpr uint32_t kMaxTableTiles = kTileTableBytes / 8;

// The tile layout control's value: tile width in the high 16 bits, tile height in the low.
struct TileGrid {
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
};

// The grid that covers a |width| x |height| picture with tiles of |packed|; false when the
// value names no usable tile (a side of 0 or odd), or the grid needs more tiles than the table
// holds.
bool tileGridFor(int32_t packed, uint32_t width, uint32_t height, TileGrid* grid);

// Codes |picture| as |grid|, tiles at the picture's edge padded with its last column and row;
// false when the picture is short of bytes or a tile cannot be coded.
bool encodeTiles(const Picture& picture, const TileGrid& grid, const EncodeSettings& settings,
                 std::vector<uint8_t>* out);

}  // namespace kyn::vcodec_driver
