// Translation between the driver library's colour code points and the platform's colour values.
// The tables are built at load and read-only afterwards, so any thread may use them; a code or a
// value outside them gives kInvalidValue.
#pragma once

#include <cstdint>

#include <vcodec/proprietary/ProfileLevelProprietary.h>

namespace vcodec::proprietary {

// Colour code points (H.273; range 0 limited, 1 full) <-> platform colour values.
uint32_t mapPrimariesToC2(uint32_t code);
uint32_t mapRangeToC2(uint32_t code);
uint32_t mapMatrixToC2(uint32_t code);
uint32_t mapTransferToC2(uint32_t code);
uint32_t mapPrimariesToProprietary(uint32_t value);
uint32_t mapRangeToProprietary(uint32_t value);
uint32_t mapMatrixToProprietary(uint32_t value);
uint32_t mapTransferToProprietary(uint32_t value);

}  // namespace vcodec::proprietary
