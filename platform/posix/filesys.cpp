// File-system services on POSIX. Core paths use '\' as the separator; it is
// mapped to '/' here, at the boundary.
#include "platform/filesys.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/exceptions.h"

namespace platform {

std::string NativePath(const std::string& corePath) {
    std::string s = corePath;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string CorePath(const std::string& nativePath) {
    std::string s = nativePath;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

bool ColonNamesDrive() { return false; }

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateDir(const std::string& path) {
    if (::mkdir(NativePath(path).c_str(), 0777) != 0) {
        int code = errno;
        throw EInOutError(code, "I/O error " + std::to_string(code) + ": " + std::strerror(code) +
                                    " (" + path + ")");
    }
}

bool DeleteFile(const std::string& path) { return ::unlink(NativePath(path).c_str()) == 0; }

bool SetFileAttributes(const std::string& path, int16_t attributes) {
    std::string native = NativePath(path);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & 0x01) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));  // read-only
    } else if ((mode & S_IWUSR) == 0) {
        mode |= S_IWUSR;  // writable again for its owner
    }
    // Hidden, system and archive have no POSIX meaning and are ignored.
    return ::chmod(native.c_str(), mode) == 0;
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
    uint32_t v = static_cast<uint32_t>(dosDateTime);
    struct tm tm {};
    tm.tm_year = static_cast<int>((v >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((v >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return false;
    tm.tm_isdst = -1;  // local time, daylight saving as the date has it
    time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    unixTime = static_cast<int64_t>(t);
    return true;
}

int32_t UnixToDosDateTime(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) return 0x00210000;  // 1980-01-01
    int year = tm.tm_year + 1900;
    if (year < 1980) return 0x00210000;
    if (year > 2107) year = 2107;
    uint32_t v = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
                 (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
                 (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec / 2));
    return static_cast<int32_t>(v);
}

}  // namespace platform
