/*
 * Keeps a process-wide record of blit calls, the latest state of each job, and failures to force
 * on named calls. One mutex guards all of it, and the readers return copies, so a caller can
 * inspect them while other threads go on recording. A failure set by failCall is used up by
 * takeFailure.
 */
#include <kynblit/BlitRecord.h>

#include <map>
#include <mutex>

namespace kyn::blit {
namespace {

struct Failure {
    int result;
    int times;  // < 0: until cleared
};

struct State {
    std::mutex lock;
    std::vector<BlitCall> calls;
    std::vector<BlitJob> jobs;
    std::map<std::string, Failure> failures;
};

State& Get() {
    // Allocated once and not deleted, so threads still recording at process exit do not meet a
    // destroyed mutex.
    static State* state = new State();
    return *state;
}

}  // namespace

std::vector<BlitCall> BlitRecord::calls() {
    std::lock_guard<std::mutex> lock(Get().lock);
    return Get().calls;
}

std::vector<BlitJob> BlitRecord::jobs() {
    std::lock_guard<std::mutex> lock(Get().lock);
    return Get().jobs;
}

void BlitRecord::failCall(const std::string& name, int result, int times) {
    std::lock_guard<std::mutex> lock(Get().lock);
    if (times == 0) {
        Get().failures.erase(name);
        return;
    }
    Get().failures[name] = {result, times};
}

void BlitRecord::clear() {
    std::lock_guard<std::mutex> lock(Get().lock);
    Get().calls.clear();
    Get().jobs.clear();
    Get().failures.clear();
}

std::optional<int> BlitRecord::takeFailure(const std::string& name) {
    std::lock_guard<std::mutex> lock(Get().lock);
    auto it = Get().failures.find(name);
    if (it == Get().failures.end()) return std::nullopt;
    int result = it->second.result;
    // With times = 2 the first take leaves 1 and the second reaches 0 and erases the entry. A
    // negative count skips the decrement and stays.
    if (it->second.times > 0 && --it->second.times == 0) Get().failures.erase(it);
    return result;
}

void BlitRecord::addCall(BlitCall call) {
    std::lock_guard<std::mutex> lock(Get().lock);
    Get().calls.push_back(std::move(call));
}

void BlitRecord::setJob(const BlitJob& job) {
    std::lock_guard<std::mutex> lock(Get().lock);
    // Replacing in place keeps jobs in the order they were first recorded.
    for (BlitJob& known : Get().jobs) {
        if (known.jobId == job.jobId) {
            known = job;
            return;
        }
    }
    Get().jobs.push_back(job);
}

}  // namespace kyn::blit
