// TNativeFileStream on Win32: opening by a wide native path, and 64-bit seeks.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/native_file.h"

// The C runtime reports stdio failures through errno.
TSystemError TNativeFileStream::StdioError() {
    const int code = errno;
    return TSystemError{code, std::strerror(code)};
}

TNativeFileStream::TNativeFileStream(const std::filesystem::path& path) : path_(path) {
    file_ = ::_wfopen(path.c_str(), L"rb");
    if (file_ == nullptr) Fail("Cannot open", StdioError());
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::CreateNew(const std::filesystem::path& path) {
    // _O_EXCL: the file is made here, or the call fails with EEXIST.
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* file = fd >= 0 ? ::_fdopen(fd, "wb") : nullptr;
    if (file != nullptr) return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(file, path));
    const TSystemError error = StdioError();
    if (fd >= 0) ::_close(fd);
    if (error.Code == EEXIST) return nullptr;
    TNativeFileStream(nullptr, path).Fail("Cannot create", error);
}

int64_t TNativeFileStream::SeekFile(std::FILE* file, int64_t offset, int whence) {
    if (::_fseeki64(file, offset, whence) != 0) return -1;
    return static_cast<int64_t>(::_ftelli64(file));
}
