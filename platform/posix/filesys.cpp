// File-system services on POSIX. Core paths use '\' as the separator; it is
// mapped to '/' here, at the boundary.
#include "platform/filesys.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/posix/work_directory.h"

namespace platform {

std::string NativePath(const std::string& corePath) {
    std::string s = corePath;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool ColonNamesDrive() { return false; }

bool IsReservedName(std::string_view) { return false; }

// Paths and script text are bytes here, handed on as they stand.
std::string HandOffPath(const std::string& path, size_t) { return path; }

std::string FileNameFromScriptText(const std::string& text) { return text; }

bool FileExists(const std::string& path) {
    struct stat st;
    return posix::StatPath(NativePath(path), st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return posix::StatPath(NativePath(path), st) == 0 && S_ISDIR(st.st_mode);
}

void CreateDir(const std::string& path) {
    if (posix::MakeDirectoryPath(NativePath(path), 0777) != 0) {
        const TSystemError error = LastSystemError();
        throw EInOutError(error, "I/O error " + std::to_string(error.Code) + ": " + error.Reason + " (" + path + ")");
    }
}

bool DeleteFile(const std::string& path) { return posix::UnlinkPath(NativePath(path)) == 0; }

bool SetFileAttributes(const std::string& path, int16_t attributes) {
    // Changed through the file itself, opened as any other (a link in the
    // run's directory is not followed).
    const int fd = posix::OpenPath(NativePath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));  // read-only
    } else if ((mode & S_IWUSR) == 0) {
        mode |= S_IWUSR;  // writable again for its owner
    }
    // Hidden, system and archive have no POSIX meaning and are ignored.
    const bool changed = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return changed;
}

int64_t FreeSpaceFor(const std::string& path) {
    // Ask about the nearest existing directory on the way to path.
    std::string dir = NativePath(path);
    for (;;) {
        struct statvfs vfs;
        struct stat st;
        if (!dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (::statvfs(dir.c_str(), &vfs) != 0) return -1;
            return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        }
        size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos) {
            dir.assign(1, '.');
        } else {
            dir.resize(slash == 0 ? 1 : slash);  // keep the root's '/'
        }
    }
}

void YieldProcessor() { ::sched_yield(); }

bool DosDateTimeToUnix(int32_t dosDateTime, int64_t& unixTime) {
    const TDosDateTime d = TDosDateTime::Unpack(dosDateTime);
    if (!d.Plausible()) return false;
    struct tm tm {};
    tm.tm_year = d.Year - 1900;
    tm.tm_mon = d.Month - 1;
    tm.tm_mday = d.Day;
    tm.tm_hour = d.Hour;
    tm.tm_min = d.Minute;
    tm.tm_sec = d.Second;
    tm.tm_isdst = -1;  // local time, daylight saving as the date has it
    time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    unixTime = static_cast<int64_t>(t);
    return true;
}

int32_t UnixToDosDateTime(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) return kDosDateTimeEpoch;
    TDosDateTime d;
    d.Year = tm.tm_year + 1900;
    if (d.Year < 1980) return kDosDateTimeEpoch;
    if (d.Year > 2107) d.Year = 2107;
    d.Month = tm.tm_mon + 1;
    d.Day = tm.tm_mday;
    d.Hour = tm.tm_hour;
    d.Minute = tm.tm_min;
    d.Second = tm.tm_sec;
    return d.Pack();
}

TSystemError LastSystemError() {
    const int code = errno;
    return TSystemError{code, std::strerror(code)};
}

// The system's texts here name nothing: the subject has no place in them.
TSystemError LastSystemError(const std::string&) { return LastSystemError(); }

}  // namespace platform
