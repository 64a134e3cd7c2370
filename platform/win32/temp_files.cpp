// Temporary directory, private work directories and unique names on Win32.
#include "platform/win32/system.h"

#include <aclapi.h>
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

// The run directories held by this process: a handle on each directory that
// lets no one delete or rename it (no FILE_SHARE_DELETE) and that no child
// inherits. It tells a live run's directory from one a killed run left.
// A list from a plain pointer: no guard, no destructor at exit (the
// handles close with the process).
struct THeldDirectory {
    std::string path;
    HANDLE handle;
    THeldDirectory* next;
};
THeldDirectory* gHeld = nullptr;

HANDLE HoldDirectory(const std::string& path) {
    return CreateFileW(ExtendedPath(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void LetGo(const std::string& path) {
    for (THeldDirectory** link = &gHeld; *link != nullptr; link = &(*link)->next)
        if ((*link)->path == path) {
            THeldDirectory* const held = *link;
            *link = held->next;
            CloseHandle(held->handle);
            delete held;
            return;
        }
}

// "setup32-" and 16 lower-case hex digits: a run's directory.
bool IsRunDirectoryName(const std::wstring& name) {
    const std::wstring prefix = L"setup32-";
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) return false;
    return true;
}

// True when the open directory's owner is the user (the token's user or its
// default owner, which an administrator's token sets to the group).
bool OwnedByTheUser(HANDLE directory) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(directory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool mine = false;
    HANDLE token = nullptr;
    if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            GetTokenInformation(token, kind, nullptr, 0, &size);
            std::vector<uint8_t> buffer(size);
            if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
            // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
            const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
            if (EqualSid(owner, sid)) mine = true;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return mine;
}

// Removes what this user's killed runs left in parent: a run's directory of
// the user's that no live run holds. Anything else (another user's, a live
// run's, a junction or link, a file, a name of another kind) is left alone;
// links inside are removed, never followed.
void RemoveLeftoversIn(const std::string& parent) noexcept {
    try {
        const std::string base = WithSeparator(parent);
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((ExtendedPath(base + "setup32-*")).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            const DWORD a = found.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) &&
                IsRunDirectoryName(found.cFileName))
                names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        for (const std::wstring& name : names) {
            const std::wstring path = ExtendedPath(base) + name;
            // Shared with everyone but a run that holds it: a live run's
            // directory cannot be opened so, a dead one's can.
            HANDLE dir = CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (dir == INVALID_HANDLE_VALUE) continue;
            BY_HANDLE_FILE_INFORMATION info;
            const bool dead = GetFileInformationByHandle(dir, &info) &&
                              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                              !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && OwnedByTheUser(dir);
            // Let go first: the directory's own removal asks for it alone.
            // No run takes it up meanwhile: each makes a new name.
            CloseHandle(dir);
            if (dead) RemoveTreeOnce(path);
        }
    } catch (...) {
        // Failures are ignored: what stays is tried again by the next run.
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
        if (!CreateDirectoryW(WidePath(path).c_str(), &attributes)) {
            if (GetLastError() != ERROR_ALREADY_EXISTS) Fail(parent, LastSystemError());
            continue;
        }
        // Held from here to the run's end. A run clearing leftovers may
        // have taken the new directory for one in the moment before: then
        // another name.
        HANDLE held = HoldDirectory(path);
        if (held == INVALID_HANDLE_VALUE) {
            RemoveDirectoryW(WidePath(path).c_str());
            continue;
        }
        gHeld = new THeldDirectory{path, held, gHeld};
        RemoveLeftoversIn(parent);
        return path;
    }
    Fail(parent, TSystemError{ERROR_ALREADY_EXISTS, "no unused name found"});
}

void TWin32TempFiles::RemoveDirectoryTree(const std::string& directory) noexcept {
    // An engine that has just ended may leave its files open in other hands
    // for a moment (the system's crash report, a debugger, a virus
    // scanner), and such a file cannot be deleted yet: try again for a few
    // seconds before leaving it.
    try {
        LetGo(directory);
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
