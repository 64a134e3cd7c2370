// Temporary directory, private work directories and unique names on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/posix/child_process.h"
#include "platform/posix/services.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/work_directory.h"
#include <vector>

namespace platform::posix {

TNotice PlainNotice() {
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

namespace {

constexpr char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 6;  // as mkdtemp's XXXXXX

std::string RandomName(const char* prefix) {
    uint8_t bytes[kRandomLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const TSystemError error = LastSystemError();
        throw EInOutError(error, "Cannot pick a name for a temporary directory: " + error.Reason);
    }
    std::string name = prefix;
    for (uint8_t b : bytes) name += kNameAlphabet[b % (sizeof kNameAlphabet - 1)];
    return name;
}

// The user's own group, with no other member listed (a private group).
bool GroupIsTheUsersOwn(gid_t gid) {
    if (gid != ::getegid()) return false;
    struct group grp, *found = nullptr;
    struct passwd pwd, *me = nullptr;
    std::string buffer(16384, '\0'), buffer2(16384, '\0');
    if (::getgrgid_r(gid, &grp, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return true;
    if (::getpwuid_r(::geteuid(), &pwd, buffer2.data(), buffer2.size(), &me) != 0 || me == nullptr) return false;
    for (char** m = grp.gr_mem; m != nullptr && *m != nullptr; ++m)
        if (std::strcmp(*m, me->pw_name) != 0) return false;
    return true;
}

// Why dir (a full path without links) may not hold the run's files, or
// empty when it may: the directory itself and every one on the way to it
// must belong to the user or to root, and no one else may add, rename or
// remove entries in it (writable by others, or by a group that is not the
// user's own, without the sticky bit that stops that).
std::string WhyNotSafe(const std::string& dir) {
    std::string p = dir;
    for (;;) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) return "";  // making the directory there says why
        const bool sticky = (st.st_mode & S_ISVTX) != 0;
        const char* problem = nullptr;
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            problem = " belongs to another user";
        else if (!sticky && (st.st_mode & S_IWOTH) != 0)
            problem = " may be written by other users and has no sticky bit";
        else if (!sticky && (st.st_mode & S_IWGRP) != 0 && !GroupIsTheUsersOwn(st.st_gid))
            problem = " may be written by its group and has no sticky bit";
        if (problem != nullptr) return (p == dir ? "it" : p + " on the way to it") + problem;
        if (p == "/") return "";
        const size_t slash = p.find_last_of('/');
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

// A new directory "setup32-XXXXXX" in parent (a full path without links),
// made through the parent's handle: mode 0700, owned by the user (checked
// on the made directory), locked for the run's life, and held. It is made
// under a hidden name and renamed into place once locked, so that no other
// run ever sees it unlocked. The path, or empty with errno set.
std::string MakeDirectoryIn(const std::string& parent) {
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return "";
    std::string made;
    int error = 0;
    for (int attempt = 0; attempt < 100 && made.empty() && error == 0; ++attempt) {
        const std::string hidden = RandomName(".setup32-");
        if (::mkdirat(parentFd, hidden.c_str(), 0700) != 0) {
            if (errno != EEXIST) error = errno;
            continue;
        }
        const int fd = ::openat(parentFd, hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        bool ok = fd >= 0 && ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
                  st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!ok) error = fd < 0 && errno != 0 ? errno : EACCES;  // not the user's own, or not 0700
        while (ok) {
            const std::string name = RandomName("setup32-");
            // The system call itself: glibc's wrapper is newer than the
            // oldest glibc the stub runs on.
            int renamed = static_cast<int>(
                ::syscall(SYS_renameat2, parentFd, hidden.c_str(), parentFd, name.c_str(), RENAME_NOREPLACE));
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without RENAME_NOREPLACE: a name not taken
                // a moment ago (a fresh random one) is taken now.
                struct stat taken;
                if (::fstatat(parentFd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
                    errno = EEXIST;
                } else {
                    renamed = ::renameat(parentFd, hidden.c_str(), parentFd, name.c_str());
                }
            }
            if (renamed == 0) {
                made = parent + (parent == "/" ? "" : "/") + name;
                HoldWorkDirectory(made, fd);
                break;
            }
            if (errno != EEXIST) {
                error = errno;
                ok = false;
            }
        }
        if (made.empty()) {
            ::unlinkat(parentFd, hidden.c_str(), AT_REMOVEDIR);
            if (fd >= 0) ::close(fd);
        }
    }
    ::close(parentFd);
    if (made.empty()) errno = error != 0 ? error : EEXIST;
    return made;
}

// True for "setup32-" and six letters or digits: the name of a run's
// directory once it is in place.
bool IsRunDirectoryName(const char* name) {
    constexpr char kPrefix[] = "setup32-";
    size_t i = 0;
    for (; kPrefix[i] != '\0'; ++i)
        if (name[i] != kPrefix[i]) return false;
    for (; name[i] != '\0'; ++i)
        if (std::strchr(kNameAlphabet, name[i]) == nullptr) return false;
    return i == sizeof kPrefix - 1 + kRandomLength;
}

// Removes what earlier runs of this user that are no longer running left in
// parent (killed runs keep their directory): a run's directory of the
// user's, mode 0700, that no run holds locked. Anything else (another
// user's, a live run's, a link, a file, a name of another kind) is left as
// it is; the removal works by handle and follows no link.
void RemoveLeftoversIn(const std::string& parent) {
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return;
    std::vector<std::string> names;
    const int listFd = ::dup(parentFd);
    if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent* e = ::readdir(dir))
            if (IsRunDirectoryName(e->d_name)) names.push_back(e->d_name);
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    for (const std::string& name : names) {
        struct stat named, opened;
        if (::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != ::geteuid() || (named.st_mode & 07777) != 0700)
            continue;
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // The lock is taken on the directory that was looked at, and held
        // while it is emptied: a run starting meanwhile cannot take it.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveContentsAt(fd);
            ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::close(parentFd);
}

// Removes the directory at dir, everything in it first: through the run's
// handle where it is the run's own (so that a directory put in its place
// is not the one emptied), and its name only while that still leads to it.
void RemoveMadeDirectory(const std::string& dir) {
    const int held = HeldDirectory(dir);
    const int fd = held >= 0 ? held : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st, named;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        RemoveContentsAt(fd);
        if (::lstat(dir.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            ::rmdir(dir.c_str());
    }
    if (held >= 0) ReleaseWorkDirectory(dir);
    else if (fd >= 0) ::close(fd);
}

// Why programs cannot run from dir, or empty when they can: its file system
// is mounted noexec, or a start there is refused (an empty file is started:
// where programs may run the system answers "Exec format error", elsewhere
// "Permission denied"). dir is the run's own new directory, held.
std::string WhyNoProgramsRun(const std::string& dir) {
    const std::string probe = dir + "/probe";
    int fd = OpenPath(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return "";  // cannot tell here: the engine's start will
    struct statvfs vfs;
    const bool noexec = ::fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
    ::close(fd);
    int error = 0;
    if (!noexec && (fd = OpenPath(probe, O_RDONLY | O_CLOEXEC)) >= 0) {
        TChildProgram program;
        program.Descriptor = fd;
        program.Arguments.push_back(probe);
        const TChildStart start = StartChild(program);
        ::close(fd);
        int status;
        if (start.Pid > 0) {
            WaitForChild(start.Pid, status);
            SetRunningChild(0);
        }
        error = start.Pid > 0 ? 0 : start.Error;
    }
    UnlinkPath(probe);
    if (noexec) return "it is mounted noexec";
    return error == EACCES ? std::string("starting a program there is refused (") + std::strerror(error) + ")" : "";
}

// A directory the user owns, given by an environment variable (with a tail
// appended), or empty.
std::string OwnDirectory(const char* variable, const char* tail) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return "";
    std::string dir = std::string(value) + tail;
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved) == nullptr) return "";
    dir = resolved;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "";
    // A path the hand-off file can carry, as for TMPDIR.
    if (dir.find_first_of("\\\r\n") != std::string::npos) return "";
    if (!WhyNotSafe(dir).empty()) return "";
    return dir;
}

}  // namespace

std::string TPosixTempFiles::TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    // The hand-off file names full paths.
    if (dir[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            const TSystemError error = LastSystemError();
            throw EInOutError(error, "Cannot make TMPDIR " + dir + " a full path: " + error.Reason);
        }
        dir = std::string(cwd) + (cwd[1] != '\0' ? "/" : "") + dir;
        // Without its "." and ".." where it exists (if not, making the
        // work directory in it says so).
        char resolved[PATH_MAX];
        if (::realpath(dir.c_str(), resolved) != nullptr) dir = resolved;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The core's paths take '\\' for a separator: another directory would be used.
    if (dir.find('\\') != std::string::npos)
        throw Exception("TMPDIR " + dir +
                        " holds a backslash, which the setup cannot pass on in a path; set TMPDIR to another "
                        "directory; nothing was done");
    return CorePath(dir);
}

std::string TPosixTempFiles::MakePrivateDirectory(const std::string& parent) {
    std::string first = NativePath(parent);
    // Made where the directory really is: the checks below are of the
    // directories on its way, not of links that another user might change.
    char resolved[PATH_MAX];
    if (::realpath(first.c_str(), resolved) != nullptr) first = resolved;
    std::string problem;
    const std::string unsafe = WhyNotSafe(first);
    if (unsafe.empty()) {
        const std::string made = MakeDirectoryIn(first);
        if (made.empty()) {
            const TSystemError error = LastSystemError();
            throw EInOutError(error, "Cannot create a temporary directory in " + first + ": " + error.Reason);
        }
        const std::string why = WhyNoProgramsRun(made);
        if (why.empty()) {
            RemoveLeftoversIn(first);
            return CorePath(made);
        }
        RemoveMadeDirectory(made);
        problem = "the temporary directory " + first + " does not let programs run (" + why + ")";
    } else {
        // Another user could swap what the run writes there for a program
        // of theirs before it is started.
        problem = "the temporary directory " + first + " is not safe to use (" + unsafe + ")";
    }

    // The next place of the user's own that is safe and lets programs run.
    for (int i = 0; i < 2; ++i) {
        const std::string place = i == 0 ? OwnDirectory("XDG_RUNTIME_DIR", "") : OwnDirectory("HOME", "/.cache");
        if (place.empty()) continue;
        const std::string made = MakeDirectoryIn(place);
        if (made.empty()) continue;
        if (WhyNoProgramsRun(made).empty()) {
            RemoveLeftoversIn(place);
            notice_(problem + ", so the setup's files go to " + made + " instead (set TMPDIR to choose the place)");
            return CorePath(made);
        }
        RemoveMadeDirectory(made);
    }
    throw Exception("Cannot run the installer: " + problem +
                    ", and neither $XDG_RUNTIME_DIR nor $HOME/.cache is a directory of yours that " +
                    (unsafe.empty() ? "does; set TMPDIR to a directory on a file system mounted without noexec"
                                    : "is safe and lets programs run; set TMPDIR to a directory only you may change"));
}

void TPosixTempFiles::RemoveDirectoryTree(const std::string& directory) noexcept {
    RemoveMadeDirectory(NativePath(directory));
}

std::string TPosixTempFiles::UniqueFileName(const std::string& directory, const std::string& prefix) {
    std::string base = NativePath(directory);
    if (base.empty() || base.back() != '/') base += '/';
    // Like GetTempFileName: a 16-bit number, tried from a random start.
    uint16_t start = 0;
    if (::getrandom(&start, sizeof start, 0) != static_cast<ssize_t>(sizeof start))
        start = static_cast<uint16_t>(::getpid());
    std::string path;
    for (uint32_t i = 0; i < 0x10000; ++i) {
        uint16_t number = static_cast<uint16_t>(start + i);
        if (number == 0) continue;
        char name[16];
        std::snprintf(name, sizeof name, "%X.tmp", static_cast<unsigned>(number));
        path = base + prefix + name;
        int fd = OpenPath(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return CorePath(path);
        }
        if (errno != EEXIST) break;
    }
    throw EFCreateError(CorePath(path));
}

}  // namespace platform::posix
