// Colour code points of the driver (ISO/IEC 23091-2) against the platform's Codec2 colour
// values. Read-only after load; where a Codec2 value has several codes the smallest wins.
#pragma once

#include <cstdint>

namespace vcodec::v4l2 {

uint32_t mapPrimariesToC2(uint32_t code);
uint32_t mapRangeToC2(uint32_t code);
uint32_t mapMatrixToC2(uint32_t code);
uint32_t mapTransferToC2(uint32_t code);
uint32_t mapPrimariesToV4L2(uint32_t value);
uint32_t mapRangeToV4L2(uint32_t value);
uint32_t mapMatrixToV4L2(uint32_t value);
uint32_t mapTransferToV4L2(uint32_t value);

}  // namespace vcodec::v4l2
