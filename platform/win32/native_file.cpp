// TNativeFileStream on Win32: opening by a wide native path, and 64-bit seeks.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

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

std::unique_ptr<TNativeFileStream> TNativeFileStream::OpenForWriting(const std::filesystem::path& path) {
    std::FILE* file = ::_wfopen(path.c_str(), L"wb");
    if (file == nullptr) TNativeFileStream(nullptr, path).Fail("Cannot open", StdioError());
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(file, path));
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::StandardInput(const std::string& shownAs) {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(stdin, std::filesystem::path(shownAs)));
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::StandardOutput(const std::string& shownAs) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(stdout, std::filesystem::path(shownAs)));
}

std::filesystem::path RunningProgramPath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

int64_t TNativeFileStream::SeekFile(std::FILE* file, int64_t offset, int whence) {
    if (::_fseeki64(file, offset, whence) != 0) return -1;
    return static_cast<int64_t>(::_ftelli64(file));
}
