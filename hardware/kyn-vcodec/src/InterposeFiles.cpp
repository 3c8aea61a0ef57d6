// Routes the calls that look at files (the stat family, fopen) to the simulated nodes and
// their sysfs entries, so that clients which check a node before they open it find a
// character device; every other path goes on to the next definition.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "DeviceFiles.h"
#include "DriverState.h"
#include "InterposeFiles.h"
#include "MediaDevice.h"
#include "NodeContext.h"

using kyn::vcodec_driver::DriverLock;
using kyn::vcodec_driver::DriverState;
using kyn::vcodec_driver::NodeSpec;
using kyn::vcodec_driver::SysfsEntry;

namespace kyn::vcodec_driver {

// Returns 0 with |st| filled in, -1 with errno set, or 1 when the path is not ours and the next
// definition has to answer.
int statPath(const char* path, struct stat* st) {
    if (!path) return 1;
    const int node = nodeNumber(path);
    const int media = mediaNumber(path);
    const bool sys = namesNodeSysfs(path);
    if (node < 0 && media < 0 && !sys) return 1;
    auto& s = DriverState::get();
    DriverLock l(s);
    if (media >= 0) {
        const NodeSpec* spec = s.spec(media);
        // A listed node whose driver has no media device leaves the media path to the real file
        // system.
        if (!spec || !hasMediaDevice(spec->driver)) return 1;
        fillMediaStat(media, st);
        return 0;
    }
    if (node >= 0) {
        for (const auto& n : s.nodes) {
            if (n.index != node) continue;
            fillNodeStat(node, st);
            return 0;
        }
        // Follows the rule openNode has for unlisted nodes, so a client that checks first and then
        // opens gets the same answer twice.
        if (!s.hideUnlisted) return 1;
        errno = ENOENT;
        return -1;
    }
    std::string content;
    // Only the kind of the entry matters here; the text is fetched along with it and dropped.
    const SysfsEntry entry = sysfsEntry(s, path, &content);
    if (entry == SysfsEntry::None) return 1;
    fillSysfsStat(entry, st);
    return 0;
}

// Uses the return values of statPath. Without it fstat would describe the eventfd behind a node
// rather than a character device.
int statFd(int fd, struct stat* st) {
    auto& s = DriverState::get();
    if (!s.isOurs(fd)) return 1;
    DriverLock l(s);
    auto media = s.mediaContexts.find(fd);
    if (media != s.mediaContexts.end()) {
        fillMediaStat(media->second->node(), st);
        return 0;
    }
    auto ctx = s.context(fd);
    if (!ctx) return 1;
    fillNodeStat(ctx->node(), st);
    return 0;
}

// Returns -2 for a path that is not ours, the convention of openNode, which passes the result
// straight on.
int openSysfs(const char* path, int flags) {
    if (!path || !namesNodeSysfs(path)) return -2;
    // Filled under the driver lock and written to the file after its release. The descriptor
    // therefore shows the text as it was at open time.
    std::string content;
    {
        auto& s = DriverState::get();
        DriverLock l(s);
        const SysfsEntry entry = sysfsEntry(s, path, &content);
        if (entry == SysfsEntry::None) return -2;
        if (entry == SysfsEntry::Directory) {
            errno = EISDIR;
            return -1;
        }
    }
    // Attributes can only be read; a mode that includes writing is refused with EACCES.
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    // An attribute reads as a file of its text.
    const int fd = memfd_create("sysfs", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    // The write leaves the offset at the end, so without the lseek the client's first read would
    // find nothing.
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        // Saved because close may overwrite errno before the caller reads it.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace kyn::vcodec_driver

namespace {

using kyn::vcodec_driver::statFd;
using kyn::vcodec_driver::statPath;

// Finds the definition behind this library's own, so that the wrappers below do not call
// themselves.
template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using StatFn = int (*)(const char*, struct stat*);
using FstatFn = int (*)(int, struct stat*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using XstatFn = int (*)(int, const char*, struct stat*);
using FxstatFn = int (*)(int, int, struct stat*);
using FxstatatFn = int (*)(int, int, const char*, struct stat*, int);

// An empty path with AT_EMPTY_PATH means |dirfd| itself, and an absolute path does not depend on
// |dirfd|. Relative paths return 1 and are resolved by the next definition.
int atPath(int dirfd, const char* path, struct stat* st, int flags) {
    if (path && path[0] == '\0' && (flags & AT_EMPTY_PATH)) return statFd(dirfd, st);
    if (path && path[0] == '/') return statPath(path, st);
    (void)dirfd;
    return 1;
}

// The node entries a listing of /dev shows after the real ones.
struct DevListing {
    std::vector<std::string> names;
    unsigned char type = DT_CHR;
    // Index of the name to hand out next; it equals names.size() once all are given.
    size_t next = 0;
    // readdir returns a pointer into this buffer, so an entry lasts until the next one is read
    // from the same stream or the stream is closed.
    struct dirent entry {};
    struct dirent64 entry64 {};
};

// Guards listings(). The driver lock is released before this one is taken, so the two are not
// nested.
std::mutex gListingLock;
std::map<DIR*, DevListing>& listings() {
    static auto* map = new std::map<DIR*, DevListing>();  // never destroyed, like the driver state
    return *map;
}

bool isDevDirectory(const char* name) {
    return name && (strcmp(name, "/dev") == 0 || strcmp(name, "/dev/") == 0);
}

void addListing(DIR* dir) {
    DevListing listing;
    {
        auto& s = DriverState::get();
        DriverLock l(s);
        for (const auto& n : s.nodes) {
            // A node with index 10 adds video10, and media10 as well when its driver has a media
            // device. The names are fixed at opendir; nodes listed later do not appear in an open
            // stream.
            listing.names.push_back("video" + std::to_string(n.index));
            if (kyn::vcodec_driver::hasMediaDevice(n.driver))
                listing.names.push_back("media" + std::to_string(n.index));
        }
    }
    std::lock_guard<std::mutex> l(gListingLock);
    listings()[dir] = std::move(listing);
}

// A directory stream of |entries| alone, for a sysfs directory that exists only here: the
// stream of an empty directory that is gone once opened, with the entries after it.
DIR* openListing(DIR* (*realOpendir)(const char*), std::vector<std::string> entries) {
    // A writable array, since mkdtemp puts the chosen name in place of the X's.
    char path[] = "/tmp/kyn-vcodec-sysfs-XXXXXX";
    if (!mkdtemp(path)) return nullptr;
    // Uses the real function passed in, so the call does not return to the opendir defined below.
    DIR* dir = realOpendir(path);
    // An open stream outlives the removal of its directory, so nothing stays behind in /tmp while
    // the stream is read.
    rmdir(path);
    if (!dir) return nullptr;
    DevListing listing;
    listing.names = std::move(entries);
    listing.type = DT_UNKNOWN;  // as sysfs leaves it to a stat
    std::lock_guard<std::mutex> l(gListingLock);
    listings()[dir] = std::move(listing);
    return dir;
}

// The next node entry of |dir|'s listing, once the real entries are done; null at the end
// or when |dir| is not a listing of /dev.
template <typename Entry>
Entry* nextNodeEntry(DIR* dir, Entry DevListing::*slot) {
    std::lock_guard<std::mutex> l(gListingLock);
    auto it = listings().find(dir);
    if (it == listings().end() || it->second.next >= it->second.names.size()) return nullptr;
    DevListing& listing = it->second;
    // |slot| selects the dirent or the dirent64 buffer, which lets readdir and readdir64 share
    // this code and the position in the list.
    Entry& e = listing.*slot;
    e = {};
    // Invented numbers, 1000 for the first name and 1001 for the second: distinct within a listing
    // and not 0, which readers may take for a deleted entry.
    e.d_ino = 1000 + listing.next;
    e.d_reclen = sizeof(Entry);
    e.d_type = listing.type;
    // The entry was cleared above and the last byte is not written, so the name ends in a zero
    // even when it is cut.
    strncpy(e.d_name, listing.names[listing.next].c_str(), sizeof(e.d_name) - 1);
    ++listing.next;
    return &e;
}

// The two structures have different layouts, so the answer is carried over field by field. Device
// numbers are split: a st_rdev made of 81 and 5 becomes major 81 and minor 5.
void toStatx(const struct stat& st, struct statx* out) {
    *out = {};
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    out->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = static_cast<uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_size = static_cast<uint64_t>(st.st_size);
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
}

}  // namespace

extern "C" {

// Keeps the wrappers visible to the dynamic linker even when the library is built with hidden
// symbols; otherwise a program's calls would not bind to them.
#define KYN_EXPORT __attribute__((visibility("default")))

KYN_EXPORT int stat(const char* path, struct stat* st) {
    const int r = statPath(path, st);
    // Only 1 goes on to the C library; 0 and -1 are final answers.
    if (r != 1) return r;
    static StatFn fn = next<StatFn>("stat");
    return fn(path, st);
}

KYN_EXPORT int stat64(const char* path, struct stat64* st) {
    // The cast relies on stat and stat64 having the same layout, as they do on 64-bit Linux.
    const int r = statPath(path, reinterpret_cast<struct stat*>(st));
    if (r != 1) return r;
    static auto fn = next<int (*)(const char*, struct stat64*)>("stat64");
    return fn(path, st);
}

KYN_EXPORT int lstat(const char* path, struct stat* st) {
    // Gives the same answer as stat, since statPath does not tell a link from its target.
    const int r = statPath(path, st);
    if (r != 1) return r;
    static StatFn fn = next<StatFn>("lstat");
    return fn(path, st);
}

KYN_EXPORT int lstat64(const char* path, struct stat64* st) {
    const int r = statPath(path, reinterpret_cast<struct stat*>(st));
    if (r != 1) return r;
    static auto fn = next<int (*)(const char*, struct stat64*)>("lstat64");
    return fn(path, st);
}

KYN_EXPORT int fstat(int fd, struct stat* st) {
    const int r = statFd(fd, st);
    if (r != 1) return r;
    static FstatFn fn = next<FstatFn>("fstat");
    return fn(fd, st);
}

KYN_EXPORT int fstat64(int fd, struct stat64* st) {
    const int r = statFd(fd, reinterpret_cast<struct stat*>(st));
    if (r != 1) return r;
    static auto fn = next<int (*)(int, struct stat64*)>("fstat64");
    return fn(fd, st);
}

KYN_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    const int r = atPath(dirfd, path, st, flags);
    if (r != 1) return r;
    static FstatatFn fn = next<FstatatFn>("fstatat");
    return fn(dirfd, path, st, flags);
}

KYN_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    const int r = atPath(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
    if (r != 1) return r;
    static auto fn = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return fn(dirfd, path, st, flags);
}

KYN_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
    struct stat st {};
    const int r = atPath(dirfd, path, &st, flags);
    // |out| is written only on success. The |mask| is not consulted for our own paths, as statx
    // may return more fields than were asked for.
    if (r == 0) toStatx(st, out);
    if (r != 1) return r;
    static auto fn = next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    return fn(dirfd, path, flags, mask, out);
}

// The entry points of programs built against older C libraries.
KYN_EXPORT int __xstat(int ver, const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != 1) return r;
    static XstatFn fn = next<XstatFn>("__xstat");
    return fn(ver, path, st);
}

KYN_EXPORT int __xstat64(int ver, const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != 1) return r;
    static XstatFn fn = next<XstatFn>("__xstat64");
    return fn(ver, path, st);
}

KYN_EXPORT int __lxstat(int ver, const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != 1) return r;
    static XstatFn fn = next<XstatFn>("__lxstat");
    return fn(ver, path, st);
}

KYN_EXPORT int __lxstat64(int ver, const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != 1) return r;
    static XstatFn fn = next<XstatFn>("__lxstat64");
    return fn(ver, path, st);
}

KYN_EXPORT int __fxstat(int ver, int fd, struct stat* st) {
    // |ver| describes the caller's structure version and matters only to the real function.
    const int r = statFd(fd, st);
    if (r != 1) return r;
    static FxstatFn fn = next<FxstatFn>("__fxstat");
    return fn(ver, fd, st);
}

KYN_EXPORT int __fxstat64(int ver, int fd, struct stat* st) {
    const int r = statFd(fd, st);
    if (r != 1) return r;
    static FxstatFn fn = next<FxstatFn>("__fxstat64");
    return fn(ver, fd, st);
}

KYN_EXPORT int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
    const int r = atPath(dirfd, path, st, flags);
    if (r != 1) return r;
    static FxstatatFn fn = next<FxstatatFn>("__fxstatat");
    return fn(ver, dirfd, path, st, flags);
}

KYN_EXPORT int __fxstatat64(int ver, int dirfd, const char* path, struct stat* st, int flags) {
    const int r = atPath(dirfd, path, st, flags);
    if (r != 1) return r;
    static FxstatatFn fn = next<FxstatatFn>("__fxstatat64");
    return fn(ver, dirfd, path, st, flags);
}

KYN_EXPORT DIR* opendir(const char* name) {
    static auto fn = next<DIR* (*)(const char*)>("opendir");
    if (kyn::vcodec_driver::namesNodeSysfs(name)) {
        std::vector<std::string> entries;
        {
            auto& s = DriverState::get();
            DriverLock l(s);
            entries = kyn::vcodec_driver::sysfsListing(s, name);
        }
        // With nothing to list, the real opendir decides, and its result or error reaches the
        // client.
        if (!entries.empty()) return openListing(fn, std::move(entries));
    }
    DIR* dir = fn(name);
    // The real stream of /dev is kept and the nodes are attached to it, so a failed opendir adds
    // no listing.
    if (dir && isDevDirectory(name)) addListing(dir);
    return dir;
}

KYN_EXPORT struct dirent* readdir(DIR* dir) {
    static auto fn = next<struct dirent* (*)(DIR*)>("readdir");
    struct dirent* e = fn(dir);
    // The node entries begin once the real function returns null. A stream without a listing gets
    // that null back.
    return e ? e : nextNodeEntry(dir, &DevListing::entry);
}

KYN_EXPORT struct dirent64* readdir64(DIR* dir) {
    static auto fn = next<struct dirent64* (*)(DIR*)>("readdir64");
    struct dirent64* e = fn(dir);
    return e ? e : nextNodeEntry(dir, &DevListing::entry64);
}

KYN_EXPORT int closedir(DIR* dir) {
    {
        std::lock_guard<std::mutex> l(gListingLock);
        // Removed before the real closedir frees the stream: a new opendir could get the same
        // address, and its listing would then be the one erased.
        listings().erase(dir);
    }
    static auto fn = next<int (*)(DIR*)>("closedir");
    return fn(dir);
}

KYN_EXPORT FILE* fopen(const char* path, const char* mode) {
    if (path && strncmp(path, "/sys/", 5) == 0) {
        // "r" and "rb" count as reading; "r+", "w" and "a" become O_RDWR, which openSysfs refuses
        // for an attribute.
        const int flags = mode && mode[0] == 'r' && !strchr(mode, '+') ? O_RDONLY : O_RDWR;
        const int fd = kyn::vcodec_driver::openSysfs(path, flags | O_CLOEXEC);
        // The stream takes over the descriptor, so fclose closes it.
        if (fd >= 0) return fdopen(fd, "r");
        // The entry is ours but could not be opened, and errno is set; -2 falls through to the
        // real fopen.
        if (fd == -1) return nullptr;
    }
    static auto fn = next<FILE* (*)(const char*, const char*)>("fopen");
    return fn(path, mode);
}

KYN_EXPORT FILE* fopen64(const char* path, const char* mode) {
    if (path && strncmp(path, "/sys/", 5) == 0) {
        const int flags = mode && mode[0] == 'r' && !strchr(mode, '+') ? O_RDONLY : O_RDWR;
        // The same steps as in fopen, so that programs built for large files see the same
        // attributes.
        const int fd = kyn::vcodec_driver::openSysfs(path, flags | O_CLOEXEC);
        if (fd >= 0) return fdopen(fd, "r");
        if (fd == -1) return nullptr;
    }
    static auto fn = next<FILE* (*)(const char*, const char*)>("fopen64");
    return fn(path, mode);
}

}  // extern "C"
