// The system's headers for the Win32 layer. They name their "A"/"W" pairs
// and an intrinsic by names that the platform layer uses for its own
// functions (platform/filesys.h); those macros are dropped here.
#pragma once

#include <windows.h>

#undef DeleteFile
#undef SetFileAttributes
#undef YieldProcessor

#include <cstdint>
#include <string>

namespace platform::win32 {

// A file time (100 ns steps since 1601, UTC) in whole seconds since 1970.
int64_t FileTimeToUnix(const FILETIME& t);

// The short (8.3) form of an existing file's or folder's path; empty when
// the system gives none.
std::wstring ShortForm(const std::wstring& path);

}  // namespace platform::win32
