// TNativeFileStream on Win32: opening by a wide native path, and 64-bit seeks;
// TNativeFileReader on plain handles.
#include "platform/win32/system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ascii_case.h"
#include "platform/filesys.h"
#include "platform/native_file.h"
#include "platform/win32/text.h"

// The C runtime reports stdio failures through errno.
TSystemError TNativeFileStream::StdioError() {
    // errno is copied first, since later runtime calls may change it. For the same reason callers
    // must come here before they do any cleanup.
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
    // On success the FILE takes over fd, and closing the FILE closes both. Only when _fdopen fails
    // must fd be closed by hand.
    std::FILE* file = fd >= 0 ? ::_fdopen(fd, "wb") : nullptr;
    if (file != nullptr) return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(file, path));
    // Fetched before _close, which may set errno itself and hide the real cause.
    const TSystemError error = StdioError();
    if (fd >= 0) ::_close(fd);
    // A null result means just that the name is taken, so the caller can choose another. Other
    // failures go to Fail.
    if (error.Code == EEXIST) return nullptr;
    // The temporary stream has no file and only lends its path to the message. Fail must not
    // return, as no return statement follows it.
    TNativeFileStream(nullptr, path).Fail("Cannot create", error);
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::OpenForWriting(const std::filesystem::path& path) {
    // "wb" empties an existing file, where CreateNew would refuse it.
    std::FILE* file = ::_wfopen(path.c_str(), L"wb");
    if (file == nullptr) TNativeFileStream(nullptr, path).Fail("Cannot open", StdioError());
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(file, path));
}

// In text mode the runtime would turn CR LF into LF and take a Ctrl-Z byte for the end of the
// input, which damages binary data.
std::unique_ptr<TNativeFileStream> TNativeFileStream::StandardInput(const std::string& shownAs) {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(stdin, std::filesystem::path(shownAs)));
}

// In text mode the runtime would write each LF byte as CR LF.
std::unique_ptr<TNativeFileStream> TNativeFileStream::StandardOutput(const std::string& shownAs) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(stdout, std::filesystem::path(shownAs)));
}

std::filesystem::path RunningProgramPath() {
    // Room for the longest path Windows handles, 32767 characters, and its terminating null.
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A name that does not fit is cut and n equals the buffer size, so that case gives an empty
    // path, as a failure does.
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

int64_t TNativeFileStream::SeekFile(std::FILE* file, int64_t offset, int whence) {
    // The 64-bit calls are needed because long has 32 bits on Windows, and plain fseek could not
    // go past 2 GiB.
    if (::_fseeki64(file, offset, whence) != 0) return -1;
    return static_cast<int64_t>(::_ftelli64(file));
}

TNativeFileReader::TNativeFileReader(const std::filesystem::path& path) : path_(path) {
    // The path is wide already; others may read and write it meanwhile, as
    // with the C runtime's fopen.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail("Cannot open", platform::LastSystemError());
    handle_ = reinterpret_cast<intptr_t>(h);
}

TNativeFileReader::~TNativeFileReader() {
    // -1 is INVALID_HANDLE_VALUE as an integer: no handle to close.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

TNativeFileFacts TNativeFileReader::Facts() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info))
        Fail("Cannot examine", platform::LastSystemError());
    TNativeFileFacts facts;
    facts.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    facts.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    facts.modified = platform::win32::FileTimeToUnix(info.ftLastWriteTime);
    facts.ownerWritable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    // No execute bit here: the C runtime's stat grants one by the name's
    // ending, and so does this.
    const std::string ending = platform::win32::Utf8(path_.extension().wstring());
    facts.executable = platform::SameTextAscii(ending, ".exe") || platform::SameTextAscii(ending, ".com") ||
                       platform::SameTextAscii(ending, ".bat") || platform::SameTextAscii(ending, ".cmd");
    return facts;
}

size_t TNativeFileReader::Read(void* buffer, size_t count) {
    // ReadFile takes 32-bit counts: more than 1 GiB is asked for in steps.
    auto* at = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        // A request for 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB. The cap also keeps the cast
        // to DWORD from losing bits.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, DWORD{1} << 30));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), at + done, want, &got, nullptr))
            Fail("Cannot read", platform::LastSystemError());
        done += got;
        // If the file ends exactly where a step does, got equals want and the loop goes round once
        // more; that read gets 0 bytes and stops here.
        if (got < want) break;  // the end of the file
    }
    return done;
}
