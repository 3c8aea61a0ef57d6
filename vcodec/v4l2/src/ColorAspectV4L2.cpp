#include <vcodec/v4l2/ColorAspectV4L2.h>

#include <map>

namespace vcodec::v4l2 {
namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFF;
using Table = std::map<uint32_t, uint32_t>;

// Driver code -> Codec2 value. Comments name the Codec2 enumerators.
const Table kPrimaries = {
        {0, 0xFF},  // OTHER
        {1, 1},     // BT709
        {2, 0},     // UNSPECIFIED
        {3, 0xFF},  // OTHER
        {4, 2},     // BT470_M
        {5, 3},     // BT601_625
        {6, 4},     // BT601_525
        {7, 4},     // BT601_525
        {8, 5},     // GENERIC_FILM
        {9, 6},     // BT2020
};
const Table kRange = {
        {0, 2},  // limited -> RANGE_LIMITED
        {1, 1},  // full -> RANGE_FULL
};
const Table kMatrix = {
        {0, 0xFF},  // OTHER
        {1, 1},     // BT709
        {2, 0},     // UNSPECIFIED
        {3, 0xFF},  // OTHER
        {4, 2},     // FCC47_73_682
        {5, 3},     // BT601
        {6, 3},     // BT601
        {7, 4},     // 240M
        {8, 0xFF},  // OTHER
        {9, 5},     // BT2020
        {10, 6},    // BT2020_CONSTANT
};
const Table kTransfer = {
        {0, 0xFF},   // OTHER
        {1, 3},      // 170M
        {2, 0},      // UNSPECIFIED
        {3, 0xFF},   // OTHER
        {4, 4},      // GAMMA22
        {5, 5},      // GAMMA28
        {6, 3},      // 170M
        {7, 0x40},   // 240M
        {8, 1},      // LINEAR
        {9, 0xFF},   // OTHER
        {10, 0xFF},  // OTHER
        {11, 0x41},  // XVYCC
        {12, 0x42},  // BT1361
        {13, 2},     // SRGB
        {14, 3},     // 170M
        {15, 3},     // 170M
        {16, 6},     // ST2084
        {17, 0x43},  // ST428
        {18, 7},     // HLG
};

uint32_t toC2(const Table& t, uint32_t code) {
    auto it = t.find(code);
    return it == t.end() ? kInvalid : it->second;
}

uint32_t toV4L2(const Table& t, uint32_t value) {
    for (const auto& [code, v] : t)
        if (v == value) return code;
    return kInvalid;
}

}  // namespace

uint32_t mapPrimariesToC2(uint32_t code) { return toC2(kPrimaries, code); }
uint32_t mapRangeToC2(uint32_t code) { return toC2(kRange, code); }
uint32_t mapMatrixToC2(uint32_t code) { return toC2(kMatrix, code); }
uint32_t mapTransferToC2(uint32_t code) { return toC2(kTransfer, code); }
uint32_t mapPrimariesToV4L2(uint32_t value) { return toV4L2(kPrimaries, value); }
uint32_t mapRangeToV4L2(uint32_t value) { return toV4L2(kRange, value); }
uint32_t mapMatrixToV4L2(uint32_t value) { return toV4L2(kMatrix, value); }
uint32_t mapTransferToV4L2(uint32_t value) { return toV4L2(kTransfer, value); }

}  // namespace vcodec::v4l2
