/*
 * Turns the text of one environment variable into a Faults record that other code reads through
 * CurrentFaults. The text is matched whole or by prefix, so it selects one fault at a time, and
 * unset or unknown text leaves the defaults. The first call parses and later calls return the same
 * record, so the variable must be set before then.
 */
#include "StandinFaults.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kyn::standin {
namespace {

Faults Read() {
    Faults faults;
    const char* value = getenv("KYN_STANDIN_FAULT");
    if (value == nullptr) return faults;
    const std::string text(value);
    // Parses the decimal digits after the prefix: "fail-work:3" gives 3, and no digits give 0.
    auto number = [&text](const char* prefix) -> uint64_t {
        return strtoull(text.c_str() + strlen(prefix), nullptr, 10);
    };
    if (text == "refuse-size") {
        faults.refuseSize = true;
    } else if (text == "empty-works") {
        faults.emptyWorks = true;
    } else if (text == "error-on-stop") {
        faults.errorOnStop = true;
    } else if (text == "pieces") {
        faults.pieces = true;
    } else if (text.rfind("fail-work:", 0) == 0) {
        faults.failWork = number("fail-work:");
    } else if (text.rfind("error-at:", 0) == 0) {
        faults.errorAt = number("error-at:");
        // The error also sets the stall: "error-at:3" puts 3 in both errorAt and stallAfter.
        faults.stall = true;
        faults.stallAfter = faults.errorAt;
    } else if (text.rfind("stall-after:", 0) == 0) {
        faults.stall = true;
        faults.stallAfter = number("stall-after:");
    } else if (text.rfind("hang-after:", 0) == 0) {
        faults.stall = true;
        faults.hang = true;
        faults.stallAfter = number("hang-after:");
    }
    return faults;
}

}  // namespace

const Faults& CurrentFaults() {
    static const Faults faults = Read();
    return faults;
}

}  // namespace kyn::standin
