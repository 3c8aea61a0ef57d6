// What the loopers of this process were asked to do, for tests that check how a component drives
// its event loops.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kyn::foundation {

struct LooperEvent {
    enum class Kind { kStart, kStop, kRegister, kUnregister };
    Kind kind;
    std::string looper;  // the looper's name at the time of the call
    // kStart: the priority asked for; kStop: 1 when a running loop was stopped, else 0;
    // kRegister / kUnregister: the handler id.
    int32_t value;
};

class LooperRecord {
public:
    static std::vector<LooperEvent> events();
    static void clear();
    // Used by the loopers.
    static void add(LooperEvent::Kind kind, const std::string& looper, int32_t value);
};

}  // namespace kyn::foundation
