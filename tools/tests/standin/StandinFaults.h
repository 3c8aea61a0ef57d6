// What the test stand-in of the encoder library is told to do wrong, from the environment
// variable KYN_STANDIN_FAULT (read by this test library only):
//   refuse-size      every picture size but the default is refused
//   fail-work:N      the work of picture N (from 1) comes back with C2_CORRUPTED
//   error-at:N       picture N is not coded: the listener hears of a C2_CORRUPTED error
//                    instead, and nothing more comes back
//   stall-after:N    after N works nothing more comes back (stop still works)
//   hang-after:N     as stall-after, and stop never returns either
//   empty-works      every work comes back done but without a coded picture
//   error-on-stop    stop tells the listener of a C2_CORRUPTED error
//   pieces           each coded picture comes back in two works with the same frame index, the
//                    second carrying the rest of its bytes (as the pieces of a split output do)
#pragma once

#include <cstdint>

namespace kyn::standin {

struct Faults {
    bool refuseSize = false;
    uint64_t failWork = 0;    // 0: none
    uint64_t errorAt = 0;     // 0: none
    uint64_t stallAfter = 0;  // 0: never
    bool stall = false;
    bool hang = false;  // stop waits for the stalled worker for ever
    bool emptyWorks = false;
    bool errorOnStop = false;
    bool pieces = false;
};

// The faults the environment asks for, read once.
const Faults& CurrentFaults();

}  // namespace kyn::standin
