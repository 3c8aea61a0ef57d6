// Thread affinity of tasks: a task that owns an object's state runs on that object's worker.
// VCODEC_CHECK_ON(tasklet) at the start of such a task treats a run on any other thread as a
// broken invariant (vcodec/Invariant.h).
#pragma once

#include <vcodec/util/Tasklet.h>

namespace vcodec::util {

void checkOnWorker(Tasklet& tasklet, const char* function);

}  // namespace vcodec::util

#define VCODEC_CHECK_ON(tasklet) vcodec::util::checkOnWorker((tasklet), __func__)
