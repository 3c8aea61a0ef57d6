// One run of the program: the input, the library's component, the stream file, the summary.
#pragma once

#include "Options.h"

#include <cstdio>

namespace kyn::encode {

enum ExitCode : int {
    kExitOk = 0,
    kExitBadArguments = 2,
    kExitBadInput = 3,
    kExitUnavailable = 4,  // no library, factory or component
    kExitRefused = 5,      // the component refuses a setting
    kExitEncodeError = 6,  // a work or the component failed, or the output does not decode
    kExitStalled = 7,      // the component stopped answering
    kExitOutputError = 8,  // the output file cannot be written
};

struct RunResult {
    ExitCode code = kExitOk;
    // The component did not return from stop or release: threads of the library may still run,
    // so the process must end without running its exit handlers.
    bool componentAbandoned = false;
};

// Encodes what |options| ask for; messages, progress and the summary go to |log|.
RunResult RunEncode(const Options& options, FILE* log);

}  // namespace kyn::encode
