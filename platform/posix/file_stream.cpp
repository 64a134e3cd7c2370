// TFileStream on POSIX file descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesys.h"
#include "platform/posix/work_directory.h"
#include "platform/stream.h"
#include "platform/whole_transfer.h"

// Opens the file, then looks at what was opened, so the checks concern the very file that handle_
// will hold. A constructor that throws runs no destructor, so each refusal closes fd itself and
// sets it to -1, which leads to the one place below that throws.
TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : fileName_(fileName), handle_(-1) {
    std::string native = platform::NativePath(fileName);
    int fd;
    switch (mode) {
        case TFileMode::fmOpenRead:
            fd = platform::posix::OpenPath(native, O_RDONLY | O_CLOEXEC);
            break;
        case TFileMode::fmOpenReadShared:
            // Without waiting: opening a FIFO for reading blocks until a writer comes.
            fd = platform::posix::OpenPath(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            break;
        case TFileMode::fmOpenReadWrite:
            fd = platform::posix::OpenPath(native, O_RDWR | O_CLOEXEC);
            break;
        case TFileMode::fmCreate:
        default:
            fd = platform::posix::OpenPath(native, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            break;
    }
    TSystemError error;
    if (fd < 0) {
        // Taken straight after the failed open, before another call can change errno.
        error = platform::LastSystemError();
    } else {
        struct stat st;
        // A directory opens on POSIX but is no file to read or write.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            // Set by hand after the close, which may itself change errno: the open succeeded, so
            // the system left no error for LastSystemError to pick up.
            errno = EISDIR;
            error = platform::LastSystemError();
        } else if (mode == TFileMode::fmOpenReadShared &&
                   (!S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
            ::close(fd);
            fd = -1;
            error = platform::NotARegularFile();
        }
    }
    if (fd < 0) {
        // The mode picks the exception class, so that the message says whether opening or creating
        // failed.
        if (mode == TFileMode::fmCreate) throw EFCreateError(fileName, error);
        throw EFOpenError(fileName, error);
    }
    handle_ = fd;
}

TFileStream::~TFileStream() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    auto* p = static_cast<char*>(buffer);
    // Each step reads behind the done bytes already delivered. End of file and a failed read both
    // count as 0 bytes, so a caller sees just a short count for either.
    return platform::TransferWhole(count, [&](int32_t done, int32_t left) -> int32_t {
        ssize_t n;
        do n = ::read(static_cast<int>(handle_), p + done, static_cast<size_t>(left));
        while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<int32_t>(n) : 0;
    });
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    auto* p = static_cast<const char*>(buffer);
    // Cleared first, so that a reason found here afterwards belongs to this call and not to an
    // earlier one.
    writeError_ = {};
    return platform::TransferWhole(count, [&](int32_t done, int32_t left) -> int32_t {
        ssize_t n;
        do n = ::write(static_cast<int>(handle_), p + done, static_cast<size_t>(left));
        while (n < 0 && errno == EINTR);
        // Kept beside the count because the return value has no room for a reason; a write that
        // takes 0 bytes without failing leaves it empty.
        if (n < 0) writeError_ = platform::LastSystemError();
        return n > 0 ? static_cast<int32_t>(n) : 0;
    });
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    // In a file of 100 bytes, offset -10 from the end gives 90. A target before the start makes
    // lseek fail and returns -1, where the memory streams go to 0 instead.
    off_t r = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

// Asks the descriptor, so the read and write position stays where it is; the base class's way
// serves when fstat fails.
int64_t TFileStream::Size() {
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) return TStream::Size();
    return static_cast<int64_t>(st.st_size);
}

// Stamps the open file through its descriptor. Call it after the last Write, since a later one
// would set the modification time to the present again. A date that names no valid time returns
// false and leaves the file's times alone.
bool TFileStream::SetDosDate(int32_t dosDateTime) {
    int64_t t;
    if (!platform::DosDateTimeToUnix(dosDateTime, t)) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(t);
    times[0].tv_nsec = 0;
    // The first entry is the access time, the second the modification time; both get the same
    // value, in whole seconds.
    times[1] = times[0];
    return ::futimens(static_cast<int>(handle_), times) == 0;
}
