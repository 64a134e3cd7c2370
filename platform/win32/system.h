// The system's headers for the Win32 layer. They name their "A"/"W" pairs
// and an intrinsic by names that the platform layer uses for its own
// functions (platform/filesys.h); those macros are dropped here.
#pragma once

#include <windows.h>

#undef DeleteFile
#undef SetFileAttributes
#undef YieldProcessor

#include <cstdint>

namespace platform::win32 {

// A file time (100 ns steps since 1601, UTC) in whole seconds since 1970.
int64_t FileTimeToUnix(const FILETIME& t);

}  // namespace platform::win32
