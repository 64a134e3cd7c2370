// What killed setups leave in TEMP, under Wine: a setup killed while its
// engine runs and one killed while staging leave their directories; the
// next run removes them, and nothing else: not a live run's directory, not
// one owned by another account, not entries of other kinds (the case
// script plants a link, a file and directories of other names beside them
// before this runs, and checks them after).
//
//   leftovers_test.exe TEMP RECORD WAITING.exe BIG.exe QUICK.exe
//     TEMP: the temporary directory the setups are given (TEMP and TMP);
//     RECORD: the stand-in engine's record directory; WAITING: a setup
//     whose stand-in engine keeps running while RECORD\hold exists; BIG: a
//     setup whose archive takes a while to stage; QUICK: one that just runs.
//     Prints one line per check; exit status 0 passed, 1 failed, 2 usage.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;
std::wstring temp, record;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The run directories in TEMP: "setup32-" and 16 hex digits, no links.
std::vector<std::wstring> RunDirectories() {
    std::vector<std::wstring> dirs;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + L"\\setup32-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return dirs;
    do {
        const std::wstring name = found.cFileName;
        const DWORD a = found.dwFileAttributes;
        if (name.size() == 24 && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) &&
            name.find_first_not_of(L"0123456789abcdef", 8) == std::wstring::npos)
            dirs.push_back(temp + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

bool HasEntry(const std::wstring& dir, const std::wstring& pattern) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Starts program with the stand-in engine holding on (or not).
PROCESS_INFORMATION Start(const std::wstring& program, bool hold) {
    SetEnvironmentVariableW(L"STANDIN_HOLD", hold ? (record + L"\\hold").c_str() : nullptr);
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        std::printf("cannot start %s: error %lu\n", Narrow(program).c_str(), GetLastError());
    return pi;
}

template <class F>
bool WaitFor(F condition, DWORD milliseconds = 30000) {
    const DWORD begin = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - begin > milliseconds) return false;
        Sleep(1);
    }
    return true;
}

void Kill(PROCESS_INFORMATION& pi) {
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

DWORD WaitForEnd(PROCESS_INFORMATION& pi) {
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 259;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

void Touch(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

// The engine that was held is let go and given time to end.
void Release() {
    DeleteFileW((record + L"\\hold").c_str());
    Sleep(500);
    DeleteFileW((record + L"\\running.txt").c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        std::printf("usage: leftovers_test.exe TEMP RECORD WAITING.exe BIG.exe QUICK.exe\n");
        return 2;
    }
    temp = argv[1];
    record = argv[2];
    const std::wstring waiting = argv[3], big = argv[4], quick = argv[5];
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"STANDIN_RECORD", record.c_str());

    // 1. Killed while its engine runs.
    Touch(record + L"\\hold");
    PROCESS_INFORMATION run = Start(waiting, true);
    Check(WaitFor([] { return Exists(record + L"\\running.txt"); }), "the held engine runs");
    Kill(run);
    Release();
    std::vector<std::wstring> dirs = RunDirectories();
    Check(dirs.size() == 1, "one directory left by the run killed while its engine ran");
    const std::wstring engineLeft = dirs.empty() ? L"" : dirs[0];
    for (const wchar_t* name : {L"inst32.exe", L"install.ini", L"ZJW*.tmp", L"ZJW*.ini", L"payload"})
        Check(HasEntry(engineLeft, name), "it holds " + Narrow(name));

    // 2. Killed while staging; it removed the first run's leftovers.
    std::wstring stagingLeft;
    run = Start(big, false);
    Check(WaitFor([&] {
              for (const std::wstring& d : RunDirectories())
                  if (d != engineLeft && HasEntry(d, L"ZJW*.tmp")) {
                      stagingLeft = d;
                      return true;
                  }
              return false;
          }),
          "staging begins");
    Kill(run);
    Check(!Exists(engineLeft), "the next run removed what the run killed in its engine left");
    Check(Exists(stagingLeft) && !HasEntry(stagingLeft, L"inst32.exe"), "the run killed while staging left its directory");

    // Another account's directory of the same form.
    const std::wstring foreign = temp + L"\\setup32-0f0f0f0f0f0f0f0f";
    PSID system = nullptr;
    SECURITY_DESCRIPTOR sd;
    bool foreignMade = ConvertStringSidToSidW(L"S-1-5-18", &system) &&
                       InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
                       SetSecurityDescriptorOwner(&sd, system, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    foreignMade = foreignMade && CreateDirectoryW(foreign.c_str(), &sa);
    if (foreignMade) {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR got = nullptr;
        foreignMade = GetNamedSecurityInfoW(foreign.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                            nullptr, nullptr, nullptr, &got) == ERROR_SUCCESS &&
                      owner != nullptr && EqualSid(owner, system);
        LocalFree(got);
        Touch(foreign + L"\\file");
    }
    if (!foreignMade) std::printf("skip another account's directory: the system keeps no other owner here\n");

    // 3. A live run; it removed the second run's leftovers.
    Touch(record + L"\\hold");
    PROCESS_INFORMATION live = Start(waiting, true);
    Check(WaitFor([] { return Exists(record + L"\\running.txt"); }), "the live run's engine runs");
    Check(!Exists(stagingLeft), "the next run removed what the run killed while staging left");
    dirs = RunDirectories();
    std::vector<std::wstring> runs;
    for (const std::wstring& d : dirs)
        if (d != foreign) runs.push_back(d);
    Check(runs.size() == 1, "the live run's directory");
    const std::wstring liveDir = runs.empty() ? L"" : runs[0];

    // 4. A whole run beside it.
    PROCESS_INFORMATION whole = Start(quick, false);
    Check(WaitForEnd(whole) == 0, "a whole run beside the live one ends 0");
    Check(Exists(liveDir + L"\\inst32.exe") && Exists(liveDir + L"\\payload\\sub\\file"),
          "the live run's directory is left whole");
    if (foreignMade) Check(Exists(foreign + L"\\file"), "another account's directory is left alone");

    Release();
    Check(WaitForEnd(live) == 0, "the live run ends 0");
    dirs = RunDirectories();
    Check(dirs.empty() || (dirs.size() == 1 && dirs[0] == foreign), "no run's directory is left");
    if (foreignMade) {
        DeleteFileW((foreign + L"\\file").c_str());
        RemoveDirectoryW(foreign.c_str());
    }
    return failures == 0 ? 0 : 1;
}
