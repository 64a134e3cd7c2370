// The one place where the core's UTF-8 meets the system's UTF-16 and its
// 8-bit ANSI code page. Every path that crosses into the system goes through
// WidePath, every text through Wide; no conversion here ever best-fits a
// character into another one.
#pragma once

#include <string>

namespace platform::win32 {

// UTF-8 to UTF-16. A byte sequence that is no UTF-8 becomes U+FFFD, which
// names no existing file: the call that uses it fails, it never hits
// another file.
std::wstring Wide(const std::string& utf8);
// UTF-16 to UTF-8.
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide, size_t length);

// Wide, and a full path from MAX_PATH - 12 characters on (the limit of
// CreateDirectory) in its "\\?\" form, which the "W" calls take up to
// 32,767 characters.
std::wstring WidePath(const std::string& utf8);
// A full path in its "\\?\" form whatever its length (for walking a tree
// whose deeper paths may pass MAX_PATH); any other path as it stands.
std::wstring ExtendedPath(const std::string& utf8);

// The text in the ANSI code page when every character has its own there
// (no best fit, no default character); false otherwise.
bool ToAnsiExactly(const std::wstring& text, std::string& ansi);

// Text written in the ANSI code page (a script's keys) to UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

}  // namespace platform::win32
