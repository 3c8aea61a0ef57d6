// kyn-encode: encodes a clip through the Codec2 encoder library, as the media framework would.
#include "EncodeRun.h"
#include "Options.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace kyn::encode;
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        fprintf(stderr, "kyn-encode: %s\nTry '%s --help'.\n", error.c_str(), argv[0]);
        return kExitBadArguments;
    }
    if (options.help) {
        fputs(UsageText(argv[0]).c_str(), stdout);
        return kExitOk;
    }
    const RunResult result = RunEncode(options, stderr);
    if (result.componentAbandoned) {
        // Threads of the library may still be inside it: end without the exit handlers.
        fflush(stdout);
        fflush(stderr);
        std::_Exit(result.code);
    }
    return result.code;
}
