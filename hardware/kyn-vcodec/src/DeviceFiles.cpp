/*
 * Answers path, stat and directory questions about the simulated video and media nodes without
 * touching the real file system. Paths are parsed first: devNumber handles /dev names and
 * sysfsNode the two sysfs forms, both through readNumber. For sysfs, sysfsEntry then looks the
 * number up in the driver state and classifies the rest of the path, and sysfsListing builds on
 * that result.
 */
#include "DeviceFiles.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "DriverState.h"
#include "MediaDevice.h"

namespace kyn::vcodec_driver {
namespace {

const NodeSpec* findNode(const DriverState& state, int node) {
    for (const auto& n : state.nodes)
        if (n.index == node) return &n;
    return nullptr;
}

// Reads a decimal number of 1 to 3 digits at |*p| and moves past it; -1 when there is none.
int readNumber(const char** p) {
    int n = 0, digits = 0;
    // Reading goes on to a fourth digit so that a longer number is refused instead of cut short:
    // "1234" gives -1, not 123.
    while (**p >= '0' && **p <= '9' && digits < 4) {
        n = n * 10 + (**p - '0');
        ++*p;
        ++digits;
    }
    return digits == 0 || digits > 3 ? -1 : n;
}

// The node a sysfs directory path names ("/sys/class/video4linux/videoN" or
// "/sys/dev/char/81:N"), with |*rest| pointing past it; -1 when it names none.
int sysfsNode(const char* path, const char** rest) {
    static const char kClass[] = "/sys/class/video4linux/video";
    static const char kChar[] = "/sys/dev/char/81:";
    const char* p = nullptr;
    if (strncmp(path, kClass, sizeof(kClass) - 1) == 0)
        p = path + sizeof(kClass) - 1;
    else if (strncmp(path, kChar, sizeof(kChar) - 1) == 0)
        p = path + sizeof(kChar) - 1;
    else
        return -1;
    const int node = readNumber(&p);
    // The number must end the path or be followed by a slash. "video7/name" gives node 7 with rest
    // at "/name", while "video7x" names no node.
    if (node < 0 || node > 255 || (*p != '\0' && *p != '/')) return -1;
    *rest = p;
    return node;
}

int devNumber(const char* path, const char* prefix, size_t length) {
    if (!path || strncmp(path, prefix, length) != 0) return -1;
    const char* p = path + length;
    const int node = readNumber(&p);
    // A failed read passes the range check as -1 and is returned as -1 either way; "/dev/video300"
    // fails on the range.
    return node <= 255 && *p == '\0' ? node : -1;
}

}  // namespace

int nodeNumber(const char* path) {
    static const char kDev[] = "/dev/video";
    return devNumber(path, kDev, sizeof(kDev) - 1);
}

int mediaNumber(const char* path) {
    static const char kDev[] = "/dev/media";
    return devNumber(path, kDev, sizeof(kDev) - 1);
}

void fillMediaStat(int node, struct stat* st) {
    // Must come first, as it clears the structure. The inode and device number are then replaced,
    // so node 5 has inode 1005 as a video device and 2005 as a media device.
    fillNodeStat(node, st);
    st->st_ino = 2000 + static_cast<ino_t>(node);
    st->st_rdev = makedev(kMediaMajor, static_cast<unsigned>(node));
}

void fillNodeStat(int node, struct stat* st) {
    *st = {};
    st->st_dev = makedev(0, 5);
    st->st_ino = 1000 + static_cast<ino_t>(node);
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_rdev = makedev(kVideoMajor, static_cast<unsigned>(node));
    st->st_blksize = 4096;
}

// Checks only the form of the path. A number with no node behind it still gives true, and
// sysfsEntry then answers None.
bool namesNodeSysfs(const char* path) {
    const char* rest = nullptr;
    return path && sysfsNode(path, &rest) >= 0;
}

// Writes content only for an attribute; for a directory or an unknown path the string stays as the
// caller passed it.
SysfsEntry sysfsEntry(const DriverState& state, const char* path, std::string* content) {
    if (!path || strncmp(path, "/sys/", 5) != 0) return SysfsEntry::None;
    const char* rest = nullptr;
    const int node = sysfsNode(path, &rest);
    if (node < 0) return SysfsEntry::None;
    const NodeSpec* spec = findNode(state, node);
    if (!spec) return SysfsEntry::None;
    if (*rest == '\0' || strcmp(rest, "/") == 0) return SysfsEntry::Directory;
    // The device directory exists only for drivers that have a media device; for others the path
    // falls through to None.
    if ((strcmp(rest, "/device") == 0 || strcmp(rest, "/device/") == 0) &&
        hasMediaDevice(spec->driver))
        return SysfsEntry::Directory;
    const std::string number = std::to_string(node);
    if (strcmp(rest, "/name") == 0) {
        *content = spec->driver + "\n";
    } else if (strcmp(rest, "/uevent") == 0) {
        *content = "MAJOR=81\nMINOR=" + number + "\nDEVNAME=video" + number + "\n";
    } else if (strcmp(rest, "/dev") == 0) {
        *content = "81:" + number + "\n";
    } else if (strcmp(rest, "/index") == 0) {
        *content = "0\n";
    } else if (strcmp(rest, "/dev_debug") == 0) {
        *content = "0\n";
    } else {
        return SysfsEntry::None;
    }
    return SysfsEntry::Attribute;
}

std::vector<std::string> sysfsListing(const DriverState& state, const char* path) {
    std::string content;
    const char* rest = nullptr;
    if (sysfsEntry(state, path, &content) != SysfsEntry::Directory) return {};
    const int node = sysfsNode(path, &rest);
    // sysfsEntry has already limited directories to the node itself and its device directory, so
    // this prefix is enough to tell them apart, with or without a final slash.
    if (strncmp(rest, "/device", 7) == 0) return {"media" + std::to_string(node)};
    std::vector<std::string> entries = {"dev", "dev_debug", "index", "name", "uevent"};
    const NodeSpec* spec = findNode(state, node);
    if (spec && hasMediaDevice(spec->driver)) entries.push_back("device");
    return entries;
}

void fillSysfsStat(SysfsEntry entry, struct stat* st) {
    *st = {};
    st->st_dev = makedev(0, 21);
    st->st_ino = 5000;
    st->st_nlink = entry == SysfsEntry::Directory ? 2 : 1;
    st->st_mode = entry == SysfsEntry::Directory ? (S_IFDIR | 0755) : (S_IFREG | 0444);
    // sysfs reports a page for every attribute, whatever its text.
    st->st_size = entry == SysfsEntry::Directory ? 0 : 4096;
    st->st_blksize = 4096;
}

}  // namespace kyn::vcodec_driver
