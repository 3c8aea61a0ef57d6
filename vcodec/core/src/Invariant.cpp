#include <vcodec/Invariant.h>

#include <cstdlib>

#include <log/log.h>

namespace vcodec {

void invariantBroken(Logger& logger, const std::string& what) {
    LOG_ALWAYS_FATAL("[%s] %s", logger.tag().c_str(), what.c_str());
    std::abort();  // not reached: the fatal log aborts
}

}  // namespace vcodec
