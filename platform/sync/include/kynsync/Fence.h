// Fences made on the host: a fence descriptor to hand out, and the descriptor that signals it.
// Any descriptor that becomes readable (an eventfd, a pipe) also works as a fence for sync_wait.
#pragma once

#include <android-base/unique_fd.h>

namespace kyn::sync {

struct FencePair {
    android::base::unique_fd fence;      // waited on with sync_wait, closed by its holder
    android::base::unique_fd signaller;  // kept by whoever finishes the work
};

// False (with errno) when the descriptors could not be made.
bool CreateFence(FencePair* out);

// Signals every holder of the fence, with or without an error. Closing the signaller without
// signalling abandons the fence, which waiters see as an error.
bool SignalFence(int signaller, bool withError = false);

}  // namespace kyn::sync
