// The state of both engines.
#pragma once

#include <cstdint>

namespace vcodec {

enum VCodecState : uint32_t {
    VCODEC_STATE_UNINIT = 0,
    VCODEC_STATE_INIT = 1,
    VCODEC_STATE_IDLE = 2,
    VCODEC_STATE_EXEC = 3,
    VCODEC_STATE_FLUSH = 4,
    VCODEC_STATE_STOP = 5,
};

// "UNINIT" ... "STOP"; "UNKNOWN" for any other value.
const char* toString(VCodecState state);

}  // namespace vcodec
