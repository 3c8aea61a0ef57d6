/*
 * Collects looper events for the whole process in one locked list; events returns a copy taken
 * under that lock.
 */
#include <kynfoundation/LooperRecord.h>

#include <mutex>

namespace kyn::foundation {
namespace {

std::mutex gLock;
std::vector<LooperEvent>& Events() {
    // Never deleted, so a looper destroyed during static destruction can still record its stop.
    static auto* events = new std::vector<LooperEvent>();
    return *events;
}

}  // namespace

std::vector<LooperEvent> LooperRecord::events() {
    std::lock_guard<std::mutex> lock(gLock);
    return Events();
}

void LooperRecord::clear() {
    std::lock_guard<std::mutex> lock(gLock);
    Events().clear();
}

void LooperRecord::add(LooperEvent::Kind kind, const std::string& looper, int32_t value) {
    std::lock_guard<std::mutex> lock(gLock);
    Events().push_back({kind, looper, value});
}

}  // namespace kyn::foundation
