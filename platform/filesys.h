// File-system and process services the core needs from the operating system.
// All paths are in the core's form: '\' separates directories. The POSIX
// layer maps '\' to '/' at this boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exceptions.h"

namespace platform {

// The operating system's form of a core path.
std::string NativePath(const std::string& corePath);

// The core's form of a path given in the operating system's form: its
// separators made '\\' (both systems take '/' for one).
inline std::string CorePath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// True where "X:" names a drive (Windows); elsewhere a colon is an
// ordinary character of a file name.
bool ColonNamesDrive();

// True when this system keeps name (one segment of a path, no separator in
// it) for a device, so that a file of that name cannot be made: opening it
// opens the device (Windows: CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
// CONOUT$, in any case, with any extension, "nul.txt", "aux ."). POSIX:
// never.
bool IsReservedName(std::string_view name);

// The first segment of path ('\' or '/' separated) that IsReservedName
// takes, or "" when none is.
inline std::string ReservedSegment(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string_view segment =
            std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (IsReservedName(segment)) return std::string(segment);
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// The form of an existing file's or folder's path that the installer engine
// is handed (the hand-off file's values, its parameter), which it reads as
// 8-bit text in the system's code page: the path itself where that code page
// carries every character of it, it holds no %NAME% that the shell would
// expand when it starts the engine by it, and, with room more characters
// behind it, it stays within the system's classic path length; else its
// short form.
// Raises Exception, naming the folder and saying what to do, when neither
// form will do. POSIX: the path as it stands.
std::string HandOffPath(const std::string& path, size_t room = 0);

// A name read from the install script (8-bit text in the system's code
// page) in the core's form, for use in a file name. POSIX: as it stands.
std::string FileNameFromScriptText(const std::string& text);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Creates one directory; raises EInOutError with the system's error code.
void CreateDir(const std::string& path);

// Deletes a file; false when it could not be deleted.
bool DeleteFile(const std::string& path);

// The attribute bits of the Windows file system, which archive members
// carry as they are.
constexpr int16_t kAttrReadOnly = 0x01;
constexpr int16_t kAttrHidden = 0x02;
constexpr int16_t kAttrSystem = 0x04;
constexpr int16_t kAttrArchive = 0x20;

// Gives a file those attribute bits. False when the platform refused.
bool SetFileAttributes(const std::string& path, int16_t attributes);

// Free bytes available on the volume that holds path (or would hold it,
// for a file not yet made); -1 when the query failed.
int64_t FreeSpaceFor(const std::string& path);

// The calling thread's last system error, with the system's text for it.
// Where that text has places for what the failed call was about (Windows'
// %1 in "%1 is not a valid Win32 application"), subject fills them (a
// native path); without one they read "the file".
TSystemError LastSystemError();
TSystemError LastSystemError(const std::string& subject);

// Why a file that must be a regular one (the setup file, opened with
// fmOpenReadShared on POSIX) was refused: it is a FIFO, a device or the like.
inline TSystemError NotARegularFile() { return {0, "not a regular file (a FIFO, a device or a socket)"}; }

// Gives up the rest of the processor's time slice without sleeping.
void YieldProcessor();

// MS-DOS packed date and time, read as local time, to seconds since the
// Unix epoch; false for a value that names no valid time.
bool DosDateTimeToUnix(int32_t dosDateTime, int64_t& unixTime);
// Seconds since the Unix epoch to MS-DOS packed date and time in local time
// (clamped to 1980..2107).
int32_t UnixToDosDateTime(int64_t unixTime);

}  // namespace platform
