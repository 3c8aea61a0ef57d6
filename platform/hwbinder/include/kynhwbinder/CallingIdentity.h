// Lets a test or tool play the client process whose call the product serves.
#pragma once

#include <sys/types.h>

namespace kyn::hwbinder {

// Every thread's calling uid and pid from now on, until cleared.
void SetCallingIdentity(uid_t uid, pid_t pid);
// Back to this process's own uid and pid.
void ClearCallingIdentity();

class ScopedCallingIdentity {
public:
    ScopedCallingIdentity(uid_t uid, pid_t pid) { SetCallingIdentity(uid, pid); }
    ~ScopedCallingIdentity() { ClearCallingIdentity(); }
    ScopedCallingIdentity(const ScopedCallingIdentity&) = delete;
    ScopedCallingIdentity& operator=(const ScopedCallingIdentity&) = delete;
};

}  // namespace kyn::hwbinder
