// A frequency-floor client that keeps its locks in memory: nothing is asked of the CPU on the host.
#include <kynboost/BoostRecord.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// C linkage keeps the names unmangled, so dlsym finds them by the plain strings clients pass.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

// More requests than any CPU has clusters means a malformed list.
constexpr int kMaxRequestInts = 256;

// One held lock: its request ints as flat pairs, and the time it lapses. An empty expiry means it
// stays until released.
struct Lock {
    std::vector<int> requests;
    std::optional<Clock::time_point> expiry;
};

// Everything the entry points share. The mutex guards all the other fields, and each entry point
// takes it before touching them.
struct State {
    std::mutex mutex;
    std::map<int, Lock> locks;
    int nextHandle = 1;
    bool refuse = false;
    int refusalAnswer = 0;
    int acquireCalls = 0;
    int releaseCalls = 0;

    // Call with the mutex held. No timer runs, so a lapsed lock stays in the map until an entry
    // point sweeps it here before reading or changing the map.
    void dropExpired() {
        const Clock::time_point now = Clock::now();
        for (auto it = locks.begin(); it != locks.end();) {
            it = it->second.expiry && *it->second.expiry <= now ? locks.erase(it) : std::next(it);
        }
    }
};

State& Get() {
    // Never deleted, so a call made while the process exits still finds a live mutex and map.
    static State* state = new State();
    return *state;
}

}  // namespace

EXPORT int boost_lock_acq(int handle, int duration, int* list, int count) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counted before any check, so refused and malformed calls count too.
    ++state.acquireCalls;
    // Refusal comes before validation: while refusing, even a malformed request gets the refusal
    // answer, not -1.
    if (state.refuse) return state.refusalAnswer;
    if (duration < 0 || count < 0 || count > kMaxRequestInts || count % 2 != 0 ||
        (count > 0 && list == nullptr)) {
        return -1;
    }
    // Sweeping before the lookup below makes a lapsed handle count as not held.
    state.dropExpired();
    Lock entry{std::vector<int>(list, list + count), std::nullopt};
    if (duration > 0) entry.expiry = Clock::now() + std::chrono::milliseconds(duration);
    // An unknown or lapsed handle is no error: it gets a fresh number. With nothing held and
    // nextHandle at 1, asking for handle 7 answers 1.
    if (handle <= 0 || state.locks.count(handle) == 0) handle = state.nextHandle++;
    state.locks[handle] = std::move(entry);
    return handle;
}

EXPORT int boost_lock_rel(int handle) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.releaseCalls;
    state.dropExpired();
    return state.locks.erase(handle) == 1 ? 0 : -1;
}

EXPORT int kynboost_held_count(void) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dropExpired();
    return static_cast<int>(state.locks.size());
}

EXPORT int kynboost_request(int handle, int* list, int capacity) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dropExpired();
    auto it = state.locks.find(handle);
    if (it == state.locks.end()) return -1;
    const std::vector<int>& requests = it->second.requests;
    if (list != nullptr && capacity > 0) {
        // Only the copy is cut to capacity. A list of 6 ints with capacity 4 copies 4 and still
        // answers 6, which tells the caller it was truncated.
        size_t n = std::min(requests.size(), static_cast<size_t>(capacity));
        std::copy_n(requests.begin(), n, list);
    }
    return static_cast<int>(requests.size());
}

EXPORT void kynboost_set_refusal(int refuse, int answer) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.refuse = refuse != 0;
    state.refusalAnswer = answer;
}

EXPORT int kynboost_call_count(const char* entryPoint) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (entryPoint == nullptr) return 0;
    if (strcmp(entryPoint, "boost_lock_acq") == 0) return state.acquireCalls;
    if (strcmp(entryPoint, "boost_lock_rel") == 0) return state.releaseCalls;
    return 0;
}

EXPORT void kynboost_reset(void) {
    State& state = Get();
    std::lock_guard<std::mutex> lock(state.mutex);
    // nextHandle keeps counting, so a handle from before the reset does not name a later lock.
    state.locks.clear();
    state.refuse = false;
    state.refusalAnswer = 0;
    state.acquireCalls = 0;
    state.releaseCalls = 0;
}
