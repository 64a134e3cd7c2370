// Temporary directory, private work directories and unique names on POSIX.
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/posix/services.h"

extern char** environ;

namespace platform::posix {

TNotice PlainNotice() {
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

namespace {

// A new directory "setup32-XXXXXX" in dir: mode 0700, a fresh random name.
// Empty when it cannot be made (errno tells why).
std::string MakeDirectoryIn(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    dir += "setup32-XXXXXX";
    return ::mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

// Why programs cannot run from dir, or empty when they can: its file system
// is mounted noexec, or a start there is refused (an empty file is started:
// where programs may run the system answers "Exec format error", elsewhere
// "Permission denied"). dir is the run's own new directory.
std::string WhyNoProgramsRun(const std::string& dir) {
    struct statvfs vfs;
    if (::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0) return "it is mounted noexec";
    std::string probe = dir + "/probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return "";  // cannot tell here: the engine's start will
    ::close(fd);
    char* argv[] = {probe.data(), nullptr};
    pid_t pid;
    const int rc = ::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ);
    if (rc == 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::unlink(probe.c_str());
    return rc == EACCES ? std::string("starting a program there is refused (") + std::strerror(rc) + ")" : "";
}

// A directory the user owns, given by an environment variable (with a tail
// appended), or empty.
std::string OwnDirectory(const char* variable, const char* tail) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return "";
    std::string dir = std::string(value) + tail;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "";
    // A path the hand-off file can carry, as for TMPDIR.
    if (dir.find_first_of("\\\r\n") != std::string::npos) return "";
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
    const std::string first = NativePath(parent);
    std::string made = MakeDirectoryIn(first);
    if (made.empty()) {
        int code = errno;
        throw EInOutError(TSystemError{code, std::strerror(code)}, "Cannot create a temporary directory in " + first + ": " +
                                    std::strerror(code));
    }
    const std::string why = WhyNoProgramsRun(made);
    if (why.empty()) return CorePath(made);
    ::rmdir(made.c_str());

    // The engine could not run from there: the next place of the user's own
    // that lets programs run.
    const std::string problem = "the temporary directory " + first + " does not let programs run (" + why + ")";
    for (const std::string& place : {OwnDirectory("XDG_RUNTIME_DIR", ""), OwnDirectory("HOME", "/.cache")}) {
        if (place.empty()) continue;
        made = MakeDirectoryIn(place);
        if (made.empty()) continue;
        if (WhyNoProgramsRun(made).empty()) {
            notice_(problem + ", so the setup's files go to " + made + " instead (set TMPDIR to choose the place)");
            return CorePath(made);
        }
        ::rmdir(made.c_str());
    }
    throw Exception("Cannot run the installer: " + problem +
                    ", and neither $XDG_RUNTIME_DIR nor $HOME/.cache is a directory of yours that does; set TMPDIR "
                    "to a directory on a file system mounted without noexec");
}

// Removes one entry of the tree, children first (FTW_DEPTH); a failure is
// passed over so that the rest still goes.
static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void TPosixTempFiles::RemoveDirectoryTree(const std::string& directory) noexcept {
    // FTW_PHYS: links are removed, not followed. (nftw rather than
    // std::filesystem, which would bring iostreams and locales into setup32.)
    ::nftw(NativePath(directory).c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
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
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return CorePath(path);
        }
        if (errno != EEXIST) break;
    }
    throw EFCreateError(CorePath(path));
}

}  // namespace platform::posix
