/*
 * Turns a codec state into a short text.
 */
#include <vcodec/VCodecState.h>

namespace vcodec {

const char* toString(VCodecState state) {
    switch (state) {
        case VCODEC_STATE_UNINIT: return "UNINIT";
        case VCODEC_STATE_INIT: return "INIT";
        case VCODEC_STATE_IDLE: return "IDLE";
        case VCODEC_STATE_EXEC: return "EXEC";
        case VCODEC_STATE_FLUSH: return "FLUSH";
        case VCODEC_STATE_STOP: return "STOP";
    }
    // Reached for a number outside the listed states, so the caller never gets a null pointer.
    return "UNKNOWN";
}

}  // namespace vcodec
