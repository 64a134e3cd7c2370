// Temporary directory, private work directories and unique names on POSIX.
#include <fcntl.h>
#include <ftw.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/posix/services.h"

namespace platform::posix {

std::string TPosixTempFiles::TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return CorePath(dir);
}

std::string TPosixTempFiles::MakePrivateDirectory(const std::string& parent) {
    std::string native = NativePath(parent);
    if (native.empty() || native.back() != '/') native += '/';
    native += "setup32-XXXXXX";
    if (::mkdtemp(native.data()) == nullptr) {  // mode 0700, a fresh random name
        int code = errno;
        throw EInOutError(TSystemError{code, std::strerror(code)}, "Cannot create a temporary directory in " + NativePath(parent) + ": " +
                                    std::strerror(code));
    }
    return CorePath(native);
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
