/*
 * Ends the process through invariantBroken() when a function runs on a thread other than its
 * tasklet's worker.
 */
#include <vcodec/util/ThreadCheck.h>

#include <string>

#include <vcodec/Invariant.h>

namespace vcodec::util {

void checkOnWorker(Tasklet& tasklet, const char* function) {
    if (tasklet.isCurrentThread()) return;
    invariantBroken(tasklet.logger(),
                    std::string(function) + " runs outside its worker " + tasklet.getName());
}

}  // namespace vcodec::util
