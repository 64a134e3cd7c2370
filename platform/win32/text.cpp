/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and puts long Windows paths into
 * their extended form. Each API conversion runs twice: the first call has no buffer and returns
 * the length, the second fills a string of that size. Lengths are passed explicitly, so no
 * terminator is counted and embedded zeros survive. Empty input returns early, because the API
 * treats a length of zero as an error.
 */
#include "platform/win32/text.h"

#include <windows.h>

namespace platform::win32 {

namespace {

std::wstring ToWide(UINT codePage, const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace

std::wstring Wide(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }

std::string Utf8(const wchar_t* wide, size_t length) {
    if (length == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

std::wstring WidePath(const std::string& utf8) {
    std::wstring path = Wide(utf8);
    // MAX_PATH is 260, so 247 characters stay as they are and 248 go to ExtendedPath, which
    // converts the original UTF-8 again.
    return path.size() < MAX_PATH - 12 ? path : ExtendedPath(utf8);
}

std::wstring ExtendedPath(const std::string& utf8) {
    std::wstring path = Wide(utf8);
    if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    // For \\server\share, substr(2) drops the two leading backslashes and gives
    // \\?\UNC\server\share. A third character of ? or . marks a device form, which must not be
    // prefixed twice.
    if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.')
        return L"\\\\?\\UNC\\" + path.substr(2);
    return path;  // relative or already in a device form: as it stands
}

bool ToAnsiExactly(const std::wstring& text, std::string& ansi) {
    // Cleared first, so a caller that gets false holds an empty string.
    ansi.clear();
    if (text.empty()) return true;
    const UINT codePage = GetACP();
    const int length = static_cast<int>(text.size());
    // A UTF-8 ANSI code page carries everything; it takes no best-fit flags.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // For CP_UTF8 the API demands a null pointer here and fails otherwise.
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (n <= 0 || usedDefault) return false;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), n, nullptr, usedDefaultOut);
    // And back again: only text that comes back unchanged is exact.
    if (usedDefault || ToWide(codePage, bytes) != text) return false;
    ansi = std::move(bytes);
    return true;
}

std::string AnsiToUtf8(const std::string& ansi) { return Utf8(ToWide(CP_ACP, ansi)); }

}  // namespace platform::win32
