// Ending the user's session.
#include "platform/win32/system.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win32/services.h"

namespace platform::win32 {

namespace {

// A restart needs the shutdown privilege in the process's token.
void EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    // Without the token the privilege is simply not enabled; EndSession still asks for the
    // restart.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

}  // namespace

void TWin32SessionControl::EndSession(TSessionEnd kind) {
    const wchar_t* record = _wgetenv(kSessionRecordVariable);
    // A variable that is set but empty counts as not set, and the session really ends.
    if (record != nullptr && *record != L'\0') {
        // Append mode keeps earlier requests, and binary mode keeps the line's own \r\n from
        // becoming \r\r\n.
        if (std::FILE* f = _wfopen(record, L"ab")) {
            std::fprintf(f, "%s\r\n", kind == TSessionEnd::LogOff ? "LogOff" : "Reboot");
            std::fclose(f);
        }
        // Reached even when the record file cannot be opened, so a test run never ends the
        // session.
        return;
    }
    if (kind == TSessionEnd::LogOff) {
        ExitWindowsEx(EWX_LOGOFF, 0);
    } else {
        // Must come before ExitWindowsEx: an account may hold this privilege, but it is normally
        // disabled in the token.
        EnableShutdownPrivilege();
        ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                                      SHTDN_REASON_FLAG_PLANNED);
    }
}

}  // namespace platform::win32
