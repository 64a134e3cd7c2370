// The system's headers for the Win32 layer. They name their "A"/"W" pairs
// and an intrinsic by names that the platform layer uses for its own
// functions (platform/filesys.h); those macros are dropped here.
#pragma once

#include <windows.h>

#undef DeleteFile
#undef SetFileAttributes
#undef YieldProcessor
