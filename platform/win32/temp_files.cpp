// Temporary directory, private work directories and unique names on Win32.
#include "platform/win32/system.h"

#include <ntsecapi.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/services.h"

namespace platform::win32 {

namespace {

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

[[noreturn]] void Fail(const std::string& parent, TSystemError error) {
    throw EInOutError(error, "Cannot create a temporary directory in " + parent + ": " + error.Reason);
}

// One pass over the tree; what cannot be removed now stays.
void RemoveTreeOnce(const std::string& directory) noexcept {
    try {
        const std::string base = WithSeparator(directory);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((base + "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                const std::string path = base + name;
                const DWORD a = found.dwFileAttributes;
                if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
                if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
                    RemoveTreeOnce(path);
                else if (a & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryA(path.c_str());  // a junction: removed, never followed
                else
                    ::DeleteFileA(path.c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(directory.c_str());
    } catch (...) {
        // Failures are ignored.
    }
}

}  // namespace

std::string TWin32TempFiles::TempDirectory() {
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof path, path);
    std::string dir = n > 0 && n < sizeof path ? std::string(path, n) : std::string(".");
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
        // Hex digits by hand: printf would link MinGW's whole formatter into the stub.
        static const char kDigits[] = "0123456789abcdef";
        std::string path = WithSeparator(parent) + "setup32-";
        for (uint8_t b : random) {
            path += kDigits[b >> 4];
            path += kDigits[b & 0xF];
        }
        if (CreateDirectoryA(path.c_str(), &attributes)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) Fail(parent, LastSystemError());
    }
    Fail(parent, TSystemError{ERROR_ALREADY_EXISTS, "no unused name found"});
}

void TWin32TempFiles::RemoveDirectoryTree(const std::string& directory) noexcept {
    // An engine that has just ended may leave its files open in other hands
    // for a moment (the system's crash report, a debugger, a virus
    // scanner), and such a file cannot be deleted yet: try again for a few
    // seconds before leaving it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        RemoveTreeOnce(directory);
        if (GetFileAttributesA(directory.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        Sleep(100);
    }
}

std::string TWin32TempFiles::UniqueFileName(const std::string& directory, const std::string& prefix) {
    char path[MAX_PATH + 1] = {};
    if (GetTempFileNameA(directory.c_str(), prefix.c_str(), 0, path) == 0)
        throw EFCreateError(WithSeparator(directory) + prefix + "*.tmp", LastSystemError());
    return path;
}

}  // namespace platform::win32
