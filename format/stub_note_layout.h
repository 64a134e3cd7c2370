// The note that marks a program as a setup32 stub: a NUL-terminated text in
// the stub's read-only data,
//
//   "SETUP32-STUB-NOTE:" VERSION " " SYSTEM
//
// with the version of setup32 (setup32_version.h) and the system the stub
// runs on: "linux", "win32" (i686) or "win64" (x86_64). quarry looks for it
// in a stub's image before it appends a block, and `quarry info` shows it.
// It never holds the block's marker.
#pragma once

#include <cstddef>

#define SETUP32_STUB_NOTE_PREFIX "SETUP32-STUB-NOTE:"

namespace stub_note_layout {

inline constexpr char kPrefix[] = SETUP32_STUB_NOTE_PREFIX;
inline constexpr size_t kPrefixLength = sizeof kPrefix - 1;
// The longest text after the prefix a reader takes.
inline constexpr size_t kLongestText = 64;
// The systems a stub can name.
inline constexpr const char* kSystems[] = {"linux", "win32", "win64"};

}  // namespace stub_note_layout
