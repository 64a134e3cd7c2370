// TNativeFileStream on POSIX: opening by a native path, and 64-bit seeks;
// TNativeFileReader on plain descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/filesys.h"
#include "platform/native_file.h"

// Opens files by native path and reports failures with the reason errno holds. A stdio stream
// either opens its file for reading in the public constructor or is wrapped by a factory around a
// FILE that is already open. The reader works on a bare descriptor instead, so Facts and Read
// concern the same open file even if its path is renamed meanwhile.
TSystemError TNativeFileStream::StdioError() { return platform::LastSystemError(); }

TNativeFileStream::TNativeFileStream(const std::filesystem::path& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail("Cannot open", StdioError());
    // fstat on the open file: no second walk of the path
    struct stat st;
    if (::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The destructor does not run for a constructor that throws, so the FILE is closed here.
        // errno is set after that, since fclose may change it.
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
    // A file that exists already is an ordinary answer, told by nullptr; other reasons raise.
    if (error.Code == EEXIST) return nullptr;
    // Fail is a member, so a temporary stream without a FILE lends it the path; its destructor
    // then has nothing to close.
    TNativeFileStream(nullptr, path).Fail("Cannot create", error);
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::OpenForWriting(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) TNativeFileStream(nullptr, path).Fail("Cannot open", StdioError());
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(file, path));
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::StandardInput(const std::string& shownAs) {
    // The stream takes over stdin: Close or the destructor closes it for the whole process.
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(stdin, shownAs));
}

std::unique_ptr<TNativeFileStream> TNativeFileStream::StandardOutput(const std::string& shownAs) {
    return std::unique_ptr<TNativeFileStream>(new TNativeFileStream(stdout, shownAs));
}

std::filesystem::path RunningProgramPath() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // With ec given, a link that cannot be read yields an empty path instead of an exception.
    return ec ? std::filesystem::path() : self;
}

int64_t TNativeFileStream::SeekFile(std::FILE* file, int64_t offset, int whence) {
    if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
    // fseeko tells only success, so the position is asked for: offset -4 from the end of a 10-byte
    // file gives 6.
    return static_cast<int64_t>(::ftello(file));
}

TNativeFileReader::TNativeFileReader(const std::filesystem::path& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("Cannot open", platform::LastSystemError());
    handle_ = fd;
}

TNativeFileReader::~TNativeFileReader() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

TNativeFileFacts TNativeFileReader::Facts() const {
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) Fail("Cannot examine", platform::LastSystemError());
    TNativeFileFacts facts;
    facts.regular = S_ISREG(st.st_mode);
    facts.size = static_cast<int64_t>(st.st_size);
    facts.modified = static_cast<int64_t>(st.st_mtim.tv_sec);  // whole seconds, rounded down
    facts.ownerWritable = (st.st_mode & S_IWUSR) != 0;
    // One execute bit of the three is enough: mode 0455 is executable though not ownerWritable.
    facts.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return facts;
}

size_t TNativeFileReader::Read(void* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, count);
        if (n >= 0) return static_cast<size_t>(n);
        // An interrupted read starts over and other errors raise, which leaves 0 to mean the end.
        if (errno != EINTR) Fail("Cannot read", platform::LastSystemError());
    }
}
