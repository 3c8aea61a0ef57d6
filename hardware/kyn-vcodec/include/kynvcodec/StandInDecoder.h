// The test side of the stand-in driver's decoder nodes (driver name "kyn-vcodec-dec"),
// beside StandInDriver.h: faults only a decoder has. Thread-safe.
#pragma once

#include <cstdint>

namespace kyn::vcodec_driver {

// Every open decoder node that subscribed to the event queues it (POLLPRI): the decoder
// failed on the stream, or found no header to decode from.
void raiseDecoderError();
void raiseDecoderNoHeader();

}  // namespace kyn::vcodec_driver
