#include "StandIn.h"

#include <memorystandin/MemoryStandIn.h>

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace kyn::memory {

namespace {

struct State {
    std::mutex lock;
    std::vector<Call> calls;
    std::map<std::string, int> failures;
    bool ionSupported = false;
    bool ionLegacy = false;
    std::map<int, int> handles;  // handle -> memfd
    int nextHandle = 1;
};

State& state() {
    static State* s = new State();  // never destroyed: calls may come during exit
    return *s;
}

}  // namespace

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().calls;
}

std::vector<Call> CallsNamed(const std::string& name) {
    std::vector<Call> out;
    for (auto& call : Calls()) {
        if (call.name == name) out.push_back(call);
    }
    return out;
}

void ClearCalls() {
    std::lock_guard<std::mutex> guard(state().lock);
    state().calls.clear();
}

void FailCall(const std::string& name, int times) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().failures[name] = times;
}

void SetIonSupported(bool supported) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().ionSupported = supported;
}

void SetIonLegacy(bool legacy) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().ionLegacy = legacy;
}

void Reset() {
    std::lock_guard<std::mutex> guard(state().lock);
    state().calls.clear();
    state().failures.clear();
    state().ionSupported = false;
    state().ionLegacy = false;
}

size_t LiveIonHandles() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().handles.size();
}

namespace internal {

bool RecordCall(const std::string& name, std::initializer_list<int64_t> args,
                const std::string& text) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().calls.push_back(Call{name, text, std::vector<int64_t>(args)});
    auto it = state().failures.find(name);
    if (it == state().failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
}

bool IonSupported() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().ionSupported;
}

bool IonLegacy() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().ionLegacy;
}

int NewBuffer(const char* name, size_t size) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int NewHandle(int bufferFd) {
    std::lock_guard<std::mutex> guard(state().lock);
    const int handle = state().nextHandle++;
    state().handles[handle] = bufferFd;
    return handle;
}

int HandleFd(int handle) {
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().handles.find(handle);
    return it == state().handles.end() ? -1 : it->second;
}

bool FreeHandle(int handle) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        auto it = state().handles.find(handle);
        if (it == state().handles.end()) return false;
        fd = it->second;
        state().handles.erase(it);
    }
    close(fd);
    return true;
}

}  // namespace internal
}  // namespace kyn::memory
