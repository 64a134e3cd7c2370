// TNativeFileStream on POSIX: opening by a native path, and 64-bit seeks.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/filesys.h"
#include "platform/native_file.h"

TSystemError TNativeFileStream::StdioError() { return platform::LastSystemError(); }

TNativeFileStream::TNativeFileStream(const std::filesystem::path& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail("Cannot open", StdioError());
    // fstat on the open file: no second walk of the path
    struct stat st;
    if (::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        errno = EISDIR;
        Fail("Cannot open", StdioError());
    }
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::CreateNew(const std::filesystem::path& path) {
    // "x": the file is made here, or the call fails with EEXIST.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file != nullptr) return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(file, path));
    const TSystemError error = StdioError();
    if (error.Code == EEXIST) return nullptr;
    TNativeFileStream(nullptr, path).Fail("Cannot create", error);
}

int64_t TNativeFileStream::SeekFile(std::FILE* file, int64_t offset, int whence) {
    if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<int64_t>(::ftello(file));
}
