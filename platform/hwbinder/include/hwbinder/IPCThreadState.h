// The hardware-binder state of the calling thread: who made the call being served.
#pragma once

#include <sys/types.h>

namespace android {
namespace hardware {

class IPCThreadState {
public:
    // The calling thread's state.
    static IPCThreadState* self();

    // Outside a binder call (always, on the host) the caller is this process itself, unless a
    // test or tool set another identity (<kynhwbinder/CallingIdentity.h>).
    uid_t getCallingUid() const;
    pid_t getCallingPid() const;
};

}  // namespace hardware
}  // namespace android
