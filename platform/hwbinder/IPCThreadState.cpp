/*
 * Answers who is calling from one identity shared by the whole process. Both getters go through
 * CallingIdentity(), which reads the override under gLock and falls back to the process's own uid
 * and pid. The set and clear functions change that same override, so each thread sees the change
 * at its next query.
 */
#include <hwbinder/IPCThreadState.h>

#include <unistd.h>

#include <mutex>
#include <optional>
#include <utility>

#include <kynhwbinder/CallingIdentity.h>

namespace {

std::mutex gLock;
std::optional<std::pair<uid_t, pid_t>> gIdentity;

std::pair<uid_t, pid_t> CallingIdentity() {
    std::lock_guard<std::mutex> lock(gLock);
    return gIdentity.value_or(std::make_pair(getuid(), getpid()));
}

}  // namespace

namespace android::hardware {

IPCThreadState* IPCThreadState::self() {
    // Holds no identity itself; the pointer is valid only as long as its thread.
    static thread_local IPCThreadState state;
    return &state;
}

uid_t IPCThreadState::getCallingUid() const { return CallingIdentity().first; }

pid_t IPCThreadState::getCallingPid() const { return CallingIdentity().second; }

}  // namespace android::hardware

namespace kyn::hwbinder {

void SetCallingIdentity(uid_t uid, pid_t pid) {
    std::lock_guard<std::mutex> lock(gLock);
    gIdentity = std::make_pair(uid, pid);
}

void ClearCallingIdentity() {
    std::lock_guard<std::mutex> lock(gLock);
    gIdentity.reset();
}

}  // namespace kyn::hwbinder
