/*
 * Keeps a list of open directory handles keyed by path text, and sends open, stat, unlink and
 * mkdir through a matching handle. Each wrapper has HeldDirectoryFor split the path: a match leads
 * to the *at call on the last name, anything else to the plain call on the whole path.
 * HoldWorkDirectory must therefore run before the calls that are meant to go through its handle.
 * Emptying a directory is separate: it works from an open descriptor and does not consult the
 * list.
 */
#include "platform/posix/work_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::posix {

namespace {

// A run holds one; the tests make a few side by side. A list from a plain
// pointer: no guard, no destructor at exit (the handles close with the
// process).
struct THeld {
    std::string path;
    int fd;
    THeld* next;
};
THeld* gHeld = nullptr;

// A deeper tree than this is left in place rather than risk the stack.
constexpr int kMaxDepth = 128;

void RemoveContents(int dirFd, dev_t device, int depth) {
    // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is listed
    // and dirFd stays open for the *at calls below.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    // The names are gathered first, so nothing is removed while readdir is still walking, and the
    // listing's descriptor is closed before the recursion opens more.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device || depth >= kMaxDepth) continue;  // a mount inside: not ours to empty
            const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            // A folder the engine made read-only still goes.
            ::fchmod(sub, 0700);
            RemoveContents(sub, device, depth + 1);
            ::close(sub);
            ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
    }
}

}  // namespace

void HoldWorkDirectory(const std::string& native, int dirFd) { gHeld = new THeld{native, dirFd, gHeld}; }

bool ReleaseWorkDirectory(const std::string& native) {
    // link is the address of the pointer that leads to the current entry, so the head and a later
    // entry are unlinked by the same assignment.
    for (THeld** link = &gHeld; *link != nullptr; link = &(*link)->next)
        if ((*link)->path == native) {
            THeld* const held = *link;
            *link = held->next;
            ::close(held->fd);
            delete held;
            return true;
        }
    return false;
}

int HeldDirectory(const std::string& native) {
    for (const THeld* h = gHeld; h != nullptr; h = h->next)
        if (h->path == native) return h->fd;
    return -1;
}

int HeldDirectoryFor(const std::string& native, std::string& name) {
    const size_t slash = native.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == native.size()) return -1;
    // With "/tmp/run" held, "/tmp/run/a.txt" gives "/tmp/run" and matches; "/tmp/run/sub/a.txt"
    // gives "/tmp/run/sub" and does not. The comparison is of text alone, so another spelling of
    // the same directory finds nothing.
    std::string dir = native.substr(0, slash);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (const THeld* h = gHeld; h != nullptr; h = h->next)
        if (h->path == dir) {
            name = native.substr(slash + 1);
            return h->fd;
        }
    return -1;
}

int OpenPath(const std::string& native, int flags, mode_t mode) {
    std::string name;
    const int dir = HeldDirectoryFor(native, name);
    if (dir >= 0) return ::openat(dir, name.c_str(), flags | O_NOFOLLOW, mode);
    return ::open(native.c_str(), flags, mode);
}

int StatPath(const std::string& native, struct stat& st) {
    std::string name;
    const int dir = HeldDirectoryFor(native, name);
    if (dir >= 0) return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    return ::stat(native.c_str(), &st);
}

int UnlinkPath(const std::string& native) {
    std::string name;
    const int dir = HeldDirectoryFor(native, name);
    if (dir >= 0) return ::unlinkat(dir, name.c_str(), 0);
    return ::unlink(native.c_str());
}

int MakeDirectoryPath(const std::string& native, mode_t mode) {
    std::string name;
    const int dir = HeldDirectoryFor(native, name);
    if (dir >= 0) return ::mkdirat(dir, name.c_str(), mode);
    return ::mkdir(native.c_str(), mode);
}

void RemoveContentsAt(int dirFd) {
    struct stat st;
    // The starting directory's device is the one the whole descent is compared with; if it cannot
    // be read, nothing is removed.
    if (::fstat(dirFd, &st) == 0) RemoveContents(dirFd, st.st_dev, 0);
}

}  // namespace platform::posix
