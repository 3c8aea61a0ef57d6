// Colour tables of the driver library: H.273 code points (range: 0 limited, 1 full) to platform
// values.
#include <vcodec/proprietary/ColorAspectProprietary.h>

#include <map>

namespace vcodec::proprietary {
namespace {

using Table = std::map<uint32_t, uint32_t>;

// Codes 6 and 7 share value 4, so the way back gives 6. Codes 0 and 3 have rows of their own with
// 0xFF, so the value 0xFF maps back to code 0.
const Table& primaries() {
    static const Table table{{0, 0xFF}, {1, 1}, {2, 0}, {3, 0xFF}, {4, 2},
                             {5, 3},    {6, 4}, {7, 4}, {8, 5},    {9, 6}};
    return table;
}
const Table& ranges() {
    static const Table table{{0, 2}, {1, 1}};
    return table;
}
// Codes 5 and 6 both become 3, and 3 goes back as 5.
const Table& matrices() {
    static const Table table{{0, 0xFF}, {1, 1}, {2, 0},    {3, 0xFF}, {4, 2}, {5, 3},
                             {6, 3},    {7, 4}, {8, 0xFF}, {9, 5},    {10, 6}};
    return table;
}
// Codes 1, 6, 14 and 15 all become 3, so a stream marked 15 comes back as 1 after a round trip.
const Table& transfers() {
    static const Table table{{0, 0xFF},  {1, 3},     {2, 0},     {3, 0xFF}, {4, 4},
                             {5, 5},     {6, 3},     {7, 0x40},  {8, 1},    {9, 0xFF},
                             {10, 0xFF}, {11, 0x41}, {12, 0x42}, {13, 2},   {14, 3},
                             {15, 3},    {16, 6},    {17, 0x43}, {18, 7}};
    return table;
}

// Calls each table function once while the library loads, so that the function-local tables
// already exist when the first look-up from normal use arrives.
[[maybe_unused]] const bool kColourTablesBuilt =
        (primaries(), ranges(), matrices(), transfers(), true);

uint32_t forward(const Table& table, uint32_t code) {
    auto it = table.find(code);
    return it == table.end() ? kInvalidValue : it->second;
}

// The smallest code with that value wins.
uint32_t reverse(const Table& table, uint32_t value) {
    // std::map walks its keys upwards, which is what makes the first match the smallest code; an
    // unordered container would break that.
    for (const auto& row : table) {
        if (row.second == value) return row.first;
    }
    return kInvalidValue;
}

}  // namespace

uint32_t mapPrimariesToC2(uint32_t code) { return forward(primaries(), code); }
uint32_t mapRangeToC2(uint32_t code) { return forward(ranges(), code); }
uint32_t mapMatrixToC2(uint32_t code) { return forward(matrices(), code); }
uint32_t mapTransferToC2(uint32_t code) { return forward(transfers(), code); }
uint32_t mapPrimariesToProprietary(uint32_t value) { return reverse(primaries(), value); }
uint32_t mapRangeToProprietary(uint32_t value) { return reverse(ranges(), value); }
uint32_t mapMatrixToProprietary(uint32_t value) { return reverse(matrices(), value); }
uint32_t mapTransferToProprietary(uint32_t value) { return reverse(transfers(), value); }

}  // namespace vcodec::proprietary
