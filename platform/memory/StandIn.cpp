/*
 * Keeps the state behind the memfd buffers: the log of calls, the failures to inject, the ion
 * switches, the handle table and the buffer names. An allocator entry point calls RecordCall
 * first, which logs it and says whether it must fail, and then makes buffers with NewBuffer and,
 * for ion handles, NewHandle. One mutex guards all of it and is not recursive, so code that holds
 * it must not call a function that locks. Buffers are recognised by inode, so a duplicated
 * descriptor still finds its name.
 */
#include "StandIn.h"

#include <memorystandin/MemoryStandIn.h>

#include <sys/mman.h>
#include <sys/stat.h>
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
    // The table owns these descriptors; FreeHandle closes them.
    std::map<int, int> handles;  // handle -> memfd
    int nextHandle = 1;
    std::map<ino_t, std::string> names;  // every buffer made here, by inode, with its name
};

// Leaves inode unset on failure, so callers must check the result before using it.
bool inodeOf(int fd, ino_t& inode) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    inode = info.st_ino;
    return true;
}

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
    // Filters the copy that Calls() made under the lock; locking here as well would deadlock.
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
    // Replaces an earlier count. A positive number fails that many calls, a negative one fails
    // them until Reset or another FailCall, and 0 fails none.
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

// Handles and buffer names are kept, because buffers made before the reset may still be in use;
// handle numbers go on counting as well.
void Reset() {
    std::lock_guard<std::mutex> guard(state().lock);
    state().calls.clear();
    state().failures.clear();
    state().ionSupported = false;
    state().ionLegacy = false;
}

std::string BufferName(int fd) {
    ino_t inode;
    if (!inodeOf(fd, inode)) return "";
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().names.find(inode);
    // A buffer without a name and a descriptor not made here both answer an empty string.
    return it == state().names.end() ? "" : it->second;
}

size_t LiveIonHandles() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().handles.size();
}

namespace internal {

// The caller must already hold the lock, as kyn_memory_note_buffer_name does.
void RecordCallLocked(const std::string& name, std::initializer_list<int64_t> args,
                      const std::string& text) {
    state().calls.push_back(Call{name, text, std::vector<int64_t>(args)});
}

bool RecordCall(const std::string& name, std::initializer_list<int64_t> args,
                const std::string& text) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().calls.push_back(Call{name, text, std::vector<int64_t>(args)});
    auto it = state().failures.find(name);
    if (it == state().failures.end() || it->second == 0) return false;
    // Counts down to 0 and then stays there: after FailCall("ion_alloc", 2) two calls fail and the
    // third goes through. A negative count is not changed.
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
    ino_t inode;
    // A new memfd is empty; ftruncate gives it its length, filled with zeros.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || !inodeOf(fd, inode)) {
        close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> guard(state().lock);
    // Registers the inode as one of our buffers. The name stays empty until DMA_BUF_SET_NAME, and
    // the assignment replaces an entry left by an earlier file with the same inode number.
    state().names[inode] = "";
    return fd;
}

// Takes over bufferFd. Numbers count up from 1 and a freed one is not given out again, so a stale
// handle does not reach a newer buffer.
int NewHandle(int bufferFd) {
    std::lock_guard<std::mutex> guard(state().lock);
    const int handle = state().nextHandle++;
    state().handles[handle] = bufferFd;
    return handle;
}

// The descriptor stays the table's: callers duplicate it to pass it on and must not close it.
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
        // Removed under the lock before the close, so of two threads freeing the same handle only
        // one closes the descriptor.
        state().handles.erase(it);
    }
    close(fd);
    return true;
}

}  // namespace internal
}  // namespace kyn::memory

// Called by the stand-in's ioctl for DMA_BUF_SET_NAME: 1 when |fd| is one of our buffers.
extern "C" int kyn_memory_note_buffer_name(int fd, const char* name) {
    using namespace kyn::memory;
    ino_t inode;
    if (!inodeOf(fd, inode)) return 0;
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().names.find(inode);
    // Answering 0 makes the ioctl pass the request on to the next one in the process.
    if (it == state().names.end()) return 0;
    it->second = name ? name : "";
    // The guard above is still held, so the variant that does not lock is needed.
    internal::RecordCallLocked("DMA_BUF_SET_NAME", {fd}, it->second);
    return 1;
}
