// File-system services on Win32 ("W" entry points). Core paths are Windows
// paths in UTF-8; '/' is taken as a separator too, as Windows does.
#include "platform/win32/system.h"

#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/text.h"
#include "platform/windows_names.h"

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t kFileTimePerSecond = 10000000LL;

int64_t platform::win32::FileTimeToUnix(const FILETIME& t) {
    const int64_t v = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (v - kUnixEpochInFileTime) / kFileTimePerSecond;
}

std::wstring platform::win32::ShortForm(const std::wstring& path) {
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring shortPath(size, L'\0');
    const DWORD n = GetShortPathNameW(path.c_str(), shortPath.data(), size);
    if (n == 0 || n >= size) return {};
    shortPath.resize(n);
    return shortPath;
}

namespace platform {

namespace {

using win32::WidePath;

using win32::FileTimeToUnix;

DWORD Attributes(const std::string& path) { return GetFileAttributesW(WidePath(NativePath(path)).c_str()); }

}  // namespace

std::string NativePath(const std::string& corePath) { return corePath; }

bool ColonNamesDrive() { return true; }

bool IsReservedName(std::string_view name) { return IsWindowsDeviceName(name); }

namespace {

// The folder to name when a path cannot be handed on: the path itself when
// it is one, else the folder that holds it.
std::string FolderOf(const std::string& path) {
    if (DirectoryExists(path)) return path;
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// Every character of wide has its own in the ANSI code page.
bool Exact(const std::wstring& wide) {
    std::string ansi;
    return win32::ToAnsiExactly(wide, ansi);
}

// The shell expands %NAME% in the paths it is given to start a program,
// whatever the caller asks: a path in which a variable would be expanded
// (C:\a%OS%b) names another file there.
bool ShellReadsAsItStands(const std::wstring& wide) {
    if (wide.find(L'%') == std::wstring::npos) return true;
    const DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::wstring expanded(size, L'\0');
    const DWORD n = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), size);
    return n == size && expanded.c_str() == wide;
}

}  // namespace

std::string HandOffPath(const std::string& path, size_t room) {
    const std::wstring wide = win32::Wide(NativePath(path));
    // Length counts in the long form: the shell starts the engine by it, and
    // the engine may well ask for it, whatever form it was handed.
    if (wide.size() + room >= MAX_PATH)
        throw Exception("The folder " + FolderOf(path) +
                        " cannot be handed to the installer: its path is too long. Move the setup to "
                        "another folder, or set TEMP to a shorter one.");
    const bool expands = !ShellReadsAsItStands(wide);
    if (Exact(wide) && !expands) return path;
    // The short (8.3) form is ASCII where the volume makes such names.
    const std::wstring shortPath = win32::ShortForm(wide);
    if (!shortPath.empty() && shortPath.size() + room < MAX_PATH && Exact(shortPath) && ShellReadsAsItStands(shortPath))
        return win32::Utf8(shortPath);
    if (expands)
        throw Exception("The folder " + FolderOf(path) +
                        " cannot be handed to the installer: its path holds a %NAME% that the system would replace "
                        "with the variable's value when it starts the installer, and its short (8.3) form does "
                        "too or it has none. Move the setup to another folder, or set TEMP to another folder.");
    throw Exception("The folder " + FolderOf(path) +
                    " cannot be handed to the installer: its name has characters that this system's code page "
                    "cannot carry, and it has no short (8.3) name. Move the setup to another folder, or set "
                    "TEMP to another folder.");
}

std::string FileNameFromScriptText(const std::string& text) { return win32::AnsiToUtf8(text); }

bool FileExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateDir(const std::string& path) {
    if (!CreateDirectoryW(WidePath(NativePath(path)).c_str(), nullptr)) {
        const TSystemError error = LastSystemError();
        throw EInOutError(error, "I/O error " + std::to_string(error.Code) + ": " + error.Reason + " (" + path + ")");
    }
}

bool DeleteFile(const std::string& path) { return DeleteFileW(WidePath(NativePath(path)).c_str()) != 0; }

bool SetFileAttributes(const std::string& path, int16_t attributes) {
    // Read-only, hidden, system and archive are the file system's own bits.
    DWORD a = static_cast<DWORD>(attributes) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(WidePath(NativePath(path)).c_str(), a) != 0;
}

int64_t FreeSpaceFor(const std::string& path) {
    // Ask about the nearest existing directory on the way to path.
    std::string dir = CorePath(NativePath(path));
    for (;;) {
        if (!dir.empty() && DirectoryExists(dir)) {
            std::string query = dir;
            if (query.back() != '\\') query += '\\';
            ULARGE_INTEGER available;
            if (!GetDiskFreeSpaceExW(WidePath(query).c_str(), &available, nullptr, nullptr)) return -1;
            return static_cast<int64_t>(available.QuadPart);
        }
        const size_t slash = dir.find_last_of('\\');
        if (slash == std::string::npos) {
            if (dir == ".") return -1;
            dir.assign(1, '.');
        } else if (slash == 0 || (slash == 2 && dir[1] == ':')) {
            if (slash + 1 == dir.size()) return -1;  // the root itself is missing
            dir = dir.substr(0, slash + 1);          // a root keeps its separator
        } else {
            dir = dir.substr(0, slash);
        }
    }
}

void YieldProcessor() { Sleep(0); }

bool DosDateTimeToUnix(int32_t dosDateTime, int64_t& unixTime) {
    const TDosDateTime d = TDosDateTime::Unpack(dosDateTime);
    if (!d.Plausible()) return false;
    const auto value = static_cast<uint32_t>(dosDateTime);
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(static_cast<WORD>(value >> 16), static_cast<WORD>(value & 0xFFFF), &local))
        return false;
    if (!LocalFileTimeToFileTime(&local, &utc)) return false;
    unixTime = FileTimeToUnix(utc);
    return true;
}

int32_t UnixToDosDateTime(int64_t unixTime) {
    const int64_t v = unixTime * kFileTimePerSecond + kUnixEpochInFileTime;
    if (unixTime < 0 || v < 0) return kDosDateTimeEpoch;
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    WORD date, time;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        return kDosDateTimeEpoch;
    return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

TSystemError LastSystemError() { return LastSystemError(std::string()); }

TSystemError LastSystemError(const std::string& subject) {
    const DWORD code = GetLastError();
    // The texts' inserts are filled, never shown as %1: the first with the
    // subject, any further one (which texts for a failed call hardly have)
    // with nothing. Every insert points at a string, so that whatever form
    // a text gives an insert, it reads a valid one.
    const std::wstring first = win32::Wide(subject.empty() ? std::string("the file") : subject);
    DWORD_PTR inserts[99];
    inserts[0] = reinterpret_cast<DWORD_PTR>(first.c_str());
    for (size_t i = 1; i < sizeof inserts / sizeof inserts[0]; ++i) inserts[i] = reinterpret_cast<DWORD_PTR>(L"");
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                             reinterpret_cast<va_list*>(inserts));
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
    std::string reason = n > 0 ? win32::Utf8(text, n) : "system error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    return TSystemError{static_cast<int>(code), reason};
}

}  // namespace platform
