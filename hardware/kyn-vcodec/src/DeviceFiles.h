// What the file system shows of the simulated nodes, as the kernel shows a V4L2 device:
// a character device /dev/videoN (major 81, minor N) and its sysfs directory with the
// attributes clients read. Called under the driver state's lock.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace kyn::vcodec_driver {

struct DriverState;

constexpr unsigned kVideoMajor = 81;
// Media devices have a major the kernel picks at start; this one is the driver's.
constexpr unsigned kMediaMajor = 237;

// The node number of a "/dev/videoN" path (N from 0 to 255), or -1.
int nodeNumber(const char* path);

// The node number of a "/dev/mediaN" path (N from 0 to 255), or -1.
int mediaNumber(const char* path);

// A character device 81:node, read-write for its owner and group.
void fillNodeStat(int node, struct stat* st);
// The media device of video node |node|: kMediaMajor:node.
void fillMediaStat(int node, struct stat* st);

// What |path| is among the simulated nodes' sysfs entries. A codec node's device directory
// ("/sys/dev/char/81:N/device") lists its media device.
enum class SysfsEntry { None, Directory, Attribute };
// For an attribute, |content| gets its text as the kernel gives it.
SysfsEntry sysfsEntry(const DriverState& state, const char* path, std::string* content);

// The entries a listing of the sysfs directory |path| shows; empty when it is not a node's.
std::vector<std::string> sysfsListing(const DriverState& state, const char* path);

// Whether |path| lies under the sysfs directory of some node number; the only sysfs paths
// that need the driver state (and its lock) to answer. Needs no lock.
bool namesNodeSysfs(const char* path);

// A sysfs directory, or a read-only attribute file.
void fillSysfsStat(SysfsEntry entry, struct stat* st);

}  // namespace kyn::vcodec_driver
