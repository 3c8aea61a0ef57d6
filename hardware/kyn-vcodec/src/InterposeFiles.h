// The file-system side of the interposed calls, shared by the open and stat entry points.
#pragma once

#include <sys/stat.h>

namespace kyn::vcodec_driver {

// For a simulated node's /dev path or sysfs entry: fills |st| and returns 0, or returns -1
// with errno set; 1 when the path is not the driver's.
int statPath(const char* path, struct stat* st);
// The same for an open node's descriptor.
int statFd(int fd, struct stat* st);
// Opens a sysfs attribute of a simulated node as a file of its text; -1 with errno when
// refused, -2 when the path is not the driver's.
int openSysfs(const char* path, int flags);

}  // namespace kyn::vcodec_driver
