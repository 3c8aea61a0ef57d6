// What the codec side does when one of its own invariants breaks (a state change outside an
// object's table, a task on a thread that is not its own): like every broken internal
// invariant, a fatal log that ends the process, so that the fault cannot pass unseen.
#pragma once

#include <string>

#include <vcodec/Logger.h>

namespace vcodec {

// Writes "[tag] what" as the fatal log; |logger| gives the tag of the object at fault.
[[noreturn]] void invariantBroken(Logger& logger, const std::string& what);

}  // namespace vcodec
