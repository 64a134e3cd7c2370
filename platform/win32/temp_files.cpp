// Temporary directory, private work directories and unique names on Win32.
#include "platform/win32/system.h"

#include <ntsecapi.h>

#include <memory>
#include <vector>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/services.h"
#include "platform/win32/text.h"

namespace platform::win32 {

namespace {

// Hex digits by hand: printf would link MinGW's whole formatter into the stub.
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// A number in upper-case hexadecimal without leading zeros, as %X writes it.
std::string UpperHex(unsigned number) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[number & 0xF]);
        number >>= 4;
    } while (number != 0);
    return digits;
}

std::string WithSeparator(std::string dir) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
}

// The current user's SID, from the process token.
std::vector<uint8_t> CurrentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) return {};
    return buffer;
}

// An environment variable of any length; empty when it is not set.
std::wstring Variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(got < size ? got : 0);
    return value;
}

[[noreturn]] void Fail(const std::string& parent, TSystemError error) {
    throw EInOutError(error, "Cannot create a temporary directory in " + parent + ": " + error.Reason);
}

// One pass over the tree; what cannot be removed now stays.
void RemoveTreeOnce(const std::wstring& directory) noexcept {
    try {
        const std::wstring base = directory + L"\\";
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((base + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = base + name;
                const DWORD a = found.dwFileAttributes;
                if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
                if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
                    RemoveTreeOnce(path);
                else if (a & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(path.c_str());  // a junction: removed, never followed
                else
                    ::DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(directory.c_str());
    } catch (...) {
        // Failures are ignored.
    }
}

}  // namespace

std::string TWin32TempFiles::TempDirectory() {
    std::wstring path(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    std::string dir;
    if (n > 0 && n < path.size()) {
        dir = Utf8(path.data(), n);
    } else {
        // A variable longer than GetTempPath takes: read them as it does,
        // in its order, whatever their length.
        for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
            const std::wstring value = Variable(name);
            if (value.empty()) continue;
            const DWORD size = GetFullPathNameW(value.c_str(), 0, nullptr, nullptr);
            std::wstring full(size, L'\0');
            const DWORD got = size == 0 ? 0 : GetFullPathNameW(value.c_str(), size, full.data(), nullptr);
            dir = Utf8(got > 0 && got < size ? full.substr(0, got) : value);
            break;
        }
        if (dir.empty()) {
            wchar_t windows[MAX_PATH] = {};
            const UINT got = GetWindowsDirectoryW(windows, MAX_PATH);
            if (got == 0 || got >= MAX_PATH) throw EInOutError(LastSystemError(), "Cannot find the temporary folder");
            dir = Utf8(windows, got);
        }
    }
    while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    return dir;
}

std::string TWin32TempFiles::MakePrivateDirectory(const std::string& parent) {
    // Only the current user: one ACE for the token's user, inherited by
    // everything made inside, and nothing inherited from the parent.
    std::vector<uint8_t> user = CurrentUser();
    if (user.empty()) Fail(parent, LastSystemError());
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    std::vector<uint8_t> aclBuffer(aclSize);
    auto* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        Fail(parent, LastSystemError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    // A name nobody can guess; a name that exists is never taken over.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[8];
        if (!RtlGenRandom(random, sizeof random)) Fail(parent, LastSystemError());
        std::string path = WithSeparator(parent) + "setup32-";
        for (uint8_t b : random) {
            path += kLowerHexDigits[b >> 4];
            path += kLowerHexDigits[b & 0xF];
        }
        if (CreateDirectoryW(WidePath(path).c_str(), &attributes)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) Fail(parent, LastSystemError());
    }
    Fail(parent, TSystemError{ERROR_ALREADY_EXISTS, "no unused name found"});
}

void TWin32TempFiles::RemoveDirectoryTree(const std::string& directory) noexcept {
    // An engine that has just ended may leave its files open in other hands
    // for a moment (the system's crash report, a debugger, a virus
    // scanner), and such a file cannot be deleted yet: try again for a few
    // seconds before leaving it.
    try {
        const std::wstring path = ExtendedPath(directory);
        for (int attempt = 0; attempt < 50; ++attempt) {
            RemoveTreeOnce(path);
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
            Sleep(100);
        }
    } catch (...) {
        // Failures are ignored.
    }
}

std::string TWin32TempFiles::UniqueFileName(const std::string& directory, const std::string& prefix) {
    // prefix + a 16-bit number in hexadecimal + ".tmp", as GetTempFileName
    // forms it; made here because that call truncates long paths. CREATE_NEW:
    // a name that exists (a file or a folder) is never reused.
    const unsigned start = (GetTickCount() ^ GetCurrentProcessId()) & 0xFFFFu;
    for (unsigned i = 0; i < 0x10000u; ++i) {
        const unsigned number = (start + i) & 0xFFFFu;
        if (number == 0) continue;  // 0 would ask GetTempFileName for a fresh number
        const std::string path = WithSeparator(directory) + prefix + UpperHex(number) + ".tmp";
        HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
        const TSystemError error = LastSystemError();
        const bool taken = error.Code == ERROR_FILE_EXISTS || error.Code == ERROR_ALREADY_EXISTS ||
                           (error.Code == ERROR_ACCESS_DENIED &&
                            GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES);
        if (!taken) throw EFCreateError(path, error);
    }
    throw EFCreateError(WithSeparator(directory) + prefix + "*.tmp",
                        TSystemError{ERROR_FILE_EXISTS, "every name is taken"});
}

}  // namespace platform::win32
