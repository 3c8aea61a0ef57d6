// The test side of the stand-in driver (see StandInDriver.h).
#include <kynvcodec/StandInDriver.h>

#include <vcodec/v4l2/KynVideoDev.h>

#include "DriverState.h"
#include "NodeContext.h"

namespace kyn::vcodec_driver {
namespace {

DriverState& state() { return DriverState::get(); }

}  // namespace

// A function-local static is built once, on first use, even when threads race here. The setters
// and getters below keep what they handle in DriverState, so tests and the node code see one set
// of values.
Driver& Driver::get() {
    static Driver driver;
    return driver;
}

// Puts answers, faults, poll counters and records back to their defaults and reads the node list
// from the environment again. Contexts that are open stay open, as setDefaults() does not touch
// them.
void Driver::reset() {
    DriverLock l(state());
    state().setDefaults();
}

void Driver::setNodes(const std::vector<NodeSpec>& nodes) {
    DriverLock l(state());
    state().nodes = nodes;
}

void Driver::setHideUnlistedNodes(bool hide) {
    DriverLock l(state());
    state().hideUnlisted = hide;
}

std::vector<int> Driver::openAttempts() const {
    DriverLock l(state());
    // The copy is made before the lock is let go, so the caller can walk it while other threads
    // keep recording. It holds at most the newest kRecordLimit entries.
    return {state().openAttempts.begin(), state().openAttempts.end()};
}

int Driver::openContexts() const {
    DriverLock l(state());
    // Counts open node contexts only; open media devices are kept in a separate map.
    return static_cast<int>(state().contexts.size());
}

std::vector<Request> Driver::requests() const {
    DriverLock l(state());
    return {state().requests.begin(), state().requests.end()};
}

std::vector<Request> Driver::requests(unsigned long request) const {
    DriverLock l(state());
    std::vector<Request> out;
    // Matches come out oldest first, since records are appended at the back of the deque.
    for (const auto& r : state().requests)
        if (r.request == request) out.push_back(r);
    return out;
}

std::vector<Control> Driver::controls() const {
    DriverLock l(state());
    return {state().controls.begin(), state().controls.end()};
}

std::vector<Control> Driver::controls(uint32_t id) const {
    DriverLock l(state());
    std::vector<Control> out;
    for (const auto& c : state().controls)
        if (c.id == id) out.push_back(c);
    return out;
}

std::vector<QueuedBuffer> Driver::queued(uint32_t type) const {
    DriverLock l(state());
    std::vector<QueuedBuffer> out;
    for (const auto& b : state().queued)
        if (b.type == type) out.push_back(b);
    return out;
}

std::vector<ProducedBuffer> Driver::produced() const {
    DriverLock l(state());
    return {state().produced.begin(), state().produced.end()};
}

std::vector<v4l2_format> Driver::formatsSet(uint32_t type) const {
    DriverLock l(state());
    std::vector<v4l2_format> out;
    for (const auto& f : state().formatsSet)
        if (f.type == type) out.push_back(f);
    return out;
}

std::vector<EncodeSettings> Driver::encodedSettings() const {
    DriverLock l(state());
    return {state().encodedSettings.begin(), state().encodedSettings.end()};
}

void Driver::clearRecords() {
    DriverLock l(state());
    state().clearRecords();
}

void Driver::setRawFormats(const std::vector<uint32_t>& fourccs) {
    DriverLock l(state());
    state().rawFormats = fourccs;
}

void Driver::setCodedFormats(const std::vector<uint32_t>& fourccs) {
    DriverLock l(state());
    state().codedFormats = fourccs;
}

void Driver::setFrameSize(const FrameSizeAnswer& answer) {
    DriverLock l(state());
    // Keyed by pixel format, so a second answer for the same format replaces the first and other
    // formats keep theirs.
    state().frameSizes[answer.pixelformat] = answer;
}

void Driver::setMinBuffers(int input, int output) {
    DriverLock l(state());
    state().minInputBuffers = input;
    state().minOutputBuffers = output;
}

void Driver::setMaxBuffers(uint32_t count) {
    DriverLock l(state());
    state().maxBuffers = count;
}

void Driver::setPlanes(uint32_t planes) {
    DriverLock l(state());
    // Clamped to 1 to 3: 0 becomes 1 and 5 becomes 3.
    state().planes = planes < 1 ? 1 : planes > 3 ? 3 : planes;
}

void Driver::setResolutionChange(uint32_t width, uint32_t height, uint32_t frameRate,
                                 uint32_t change) {
    DriverLock l(state());
    state().resolutionChange[0] = width;
    state().resolutionChange[1] = height;
    state().resolutionChange[2] = frameRate;
    state().resolutionChange[3] = change;
}

void Driver::failRequest(unsigned long request, int err, int64_t key, int times) {
    DriverLock l(state());
    // takeFault() searches in the order added, so the earliest matching fault wins. A negative key
    // matches any key. With times at 2 the fault strikes twice and is then erased; with 0 or less
    // it stays until reset().
    state().requestFaults.push_back({request, err, key, times});
}

void Driver::failPolls(int times, int err) {
    DriverLock l(state());
    state().pollFailures = times;
    state().pollErrno = err;
}

void Driver::timeOutPolls(int times) {
    DriverLock l(state());
    state().pollTimeOuts = times;
}

int Driver::pollCalls() const {
    DriverLock l(state());
    // Counts since the last reset(); clearRecords() leaves this number alone.
    return state().pollCalls;
}

void Driver::raiseEncoderError() {
    DriverLock l(state());
    // Reaches only the contexts open at this moment; one opened later gets no event from this
    // call. Wake-ups raised in the loop go out when the lock is released.
    for (auto& [fd, ctx] : state().contexts) ctx->raiseEvent(V4L2_EVENT_KYN_VENC_ERROR);
}

void Driver::holdOutput(bool hold) {
    DriverLock l(state());
    state().holdOutput = hold;
    // The flag is cleared before the contexts resume, so that they already find the hold lifted.
    // Setting the hold only stores the flag.
    if (!hold) {
        for (auto& [fd, ctx] : state().contexts) ctx->resume();
    }
}

void Driver::alterAnswers(unsigned long request, std::function<void(void* record)> alter) {
    DriverLock l(state());
    // An empty function removes the alteration, so the map never holds one that cannot be called.
    if (alter) {
        state().answerAlterations[request] = std::move(alter);
    } else {
        state().answerAlterations.erase(request);
    }
}

}  // namespace kyn::vcodec_driver
