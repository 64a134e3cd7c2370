// Runs programs (under Wine, on a display nobody looks at) and answers the
// message boxes they show: each box's caption and texts are appended to a
// file, one line per box ("caption|text|text..."), and the box is
// dismissed with OK.
//
//   wine_driver.exe [--temp DIR] [--any-box] [--alt-f4-in-staging | --hide] BOXES.txt PROGRAM.exe [ARGS...]
//     one program (paths in any script: the wide command line is used);
//     --any-box: the boxes of every process are answered (a setup's
//     engine's too), not only the program's own;
//     --temp DIR: TEMP and TMP for the program (Wine takes neither from
//     this machine's environment);
//     exit status: the program's own, 125 when it could not be started.
//     --alt-f4-in-staging (with --temp): once the setup's window shows and
//     its staging file in DIR has bytes, it is sent Alt+F4, as a user would
//     press it.
//     --hide: the setup's window is hidden as soon as it shows (the setup
//     then runs as it would with its window closed, for timing).
//   wine_driver.exe --sweep LIST.txt
//     one program after another, each line of LIST being
//       RECORD_DIR <tab> PROGRAM.exe [<tab> NAME=VALUE]...
//     Each runs with the variables set, STANDIN_RECORD=RECORD_DIR\engine,
//     in a job that is ended after 60 s. Into RECORD_DIR go boxes.txt,
//     status.txt (the exit status, or "timeout"), timing.txt and left.txt: what the
//     run left in the temporary directory (the driver's own and a TEMP the
//     line sets), which is then removed so that the next run starts clean.
//     Exit status 0, or 125 when LIST cannot be read.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace {

// A visible top-level window of one class: of the given process, or with
// process 0 of any process but the driver.
struct Search {
    DWORD process;
    const char* className;
    HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    const bool wanted = search->process != 0 ? owner == search->process : owner != GetCurrentProcessId();
    if (wanted && IsWindowVisible(window) && std::string(name) == search->className) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindVisibleWindow(DWORD process, const char* className) {
    Search search{process, className, nullptr};
    EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A window's text in UTF-8, whatever its script.
std::string TextOf(HWND window) {
    wchar_t text[1024] = {};
    const int n = GetWindowTextW(window, text, sizeof text / sizeof text[0]);
    if (n <= 0) return std::string();
    char utf8[4096] = {};
    const int m = WideCharToMultiByte(CP_UTF8, 0, text, n, utf8, sizeof utf8, nullptr, nullptr);
    return std::string(utf8, static_cast<size_t>(m > 0 ? m : 0));
}

BOOL CALLBACK CollectText(HWND child, LPARAM data) {
    char name[64] = {};
    GetClassNameA(child, name, sizeof name);
    const std::string text = TextOf(child);
    if (std::string(name) == "Static" && !text.empty()) {
        auto* line = reinterpret_cast<std::string*>(data);
        line->push_back('|');
        line->append(text);
    }
    return TRUE;
}

// Answers one box of process (0: any but ours), appending it to boxes;
// false when none is shown.
bool AnswerBox(DWORD process, const std::string& boxes) {
    HWND box = FindVisibleWindow(process, "#32770");
    if (box == nullptr) return false;
    std::string line = TextOf(box);
    EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&line));
    if (std::FILE* f = std::fopen(boxes.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    // The box must be gone before boxes are looked for again, or a slow
    // machine would see (and note) the same box twice.
    for (int waited = 0; waited < 30000 && IsWindow(box) && IsWindowVisible(box); waited += 20) Sleep(20);
    return true;
}

void WriteText(const std::string& path, const std::string& text) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            const std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// Names of the setup's making in dir (its work directories, its staging
// and hand-off names), one a line; each is removed.
std::string TakeLeftovers(std::string dir) {
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    std::string left;
    for (const char* pattern : {"setup32-*", "ZJW*"}) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((dir + "\\" + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do names.push_back(found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
        for (const auto& name : names) {
            left += dir + "\\" + name + "\n";
            RemoveTree(dir + "\\" + name);
            DeleteFileA((dir + "\\" + name).c_str());
        }
    }
    return left;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// One line of a sweep.
void RunCase(const std::vector<std::string>& fields) {
    const std::string& record = fields[0];
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    auto set = [&](const std::string& name, const std::string& value) {
        char old[4096];
        const DWORD n = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
        saved.emplace_back(name, n > 0 && n < sizeof old ? std::optional<std::string>(old) : std::nullopt);
        SetEnvironmentVariableA(name.c_str(), value.c_str());
    };
    set("STANDIN_RECORD", record + "\\engine");
    std::string extraTemp;
    for (size_t i = 2; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        if (eq == std::string::npos) continue;
        set(fields[i].substr(0, eq), fields[i].substr(eq + 1));
        if (fields[i].compare(0, eq, "TEMP") == 0) extraTemp = fields[i].substr(eq + 1);
    }

    std::string commandLine = "\"" + fields[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string status;
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        status = "cannot start (error " + std::to_string(GetLastError()) + ")";
    } else {
        AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        const std::string boxes = record + "\\boxes.txt";
        const DWORD begin = GetTickCount();
        bool timedOut = false;
        while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
            AnswerBox(0, boxes);
            if (GetTickCount() - begin > 60000) {
                TerminateJobObject(job, 124);
                WaitForSingleObject(process.hProcess, 5000);
                timedOut = true;
                break;
            }
        }
        const DWORD ended = GetTickCount();
        // What the setup started lives on at most a little longer.
        int waits = 0;
        for (; waits < 50; ++waits) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
                info.ActiveProcesses == 0)
                break;
            AnswerBox(0, boxes);
            Sleep(100);
        }
        WriteText(record + "\\timing.txt", std::to_string(ended - begin) + " ms to the end, " +
                                               std::to_string(GetTickCount() - ended) + " ms until the job was empty (" +
                                               std::to_string(waits) + " waits)\n");
        TerminateJobObject(job, 124);
        DWORD code = 125;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        status = timedOut ? "timeout" : std::to_string(code);
    }
    CloseHandle(job);
    WriteText(record + "\\status.txt", status + "\n");

    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    std::string left = TakeLeftovers(temp);
    if (!extraTemp.empty()) left += TakeLeftovers(extraTemp);
    WriteText(record + "\\left.txt", left);

    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        SetEnvironmentVariableA(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
}

int Sweep(const char* listPath) {
    std::ifstream list(listPath, std::ios::binary);
    if (!list) {
        std::fprintf(stderr, "wine_driver: cannot read %s\n", listPath);
        return 125;
    }
    // A crashing program ends without the system's fault box or debugger.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto fields = SplitTabs(line);
        if (fields.size() >= 2) RunCase(fields);
    }
    return 0;
}

// The process's setup window while it is visible, else null.
HWND VisibleForm(DWORD process) { return FindVisibleWindow(process, "Setup32Form"); }

// True once the setup stages: its staging file (ZJW*.tmp in a setup32-*
// work directory of temp) has bytes. Seen in the file system: a message to
// the setup's window would wait for its next turn of the loop.
bool Staging(const std::wstring& temp) {
    WIN32_FIND_DATAW dir;
    HANDLE dirs = FindFirstFileW((temp + L"\\setup32-*").c_str(), &dir);
    if (dirs == INVALID_HANDLE_VALUE) return false;
    bool staging = false;
    do {
        WIN32_FIND_DATAW file;
        HANDLE files = FindFirstFileW((temp + L"\\" + dir.cFileName + L"\\ZJW*.tmp").c_str(), &file);
        if (files == INVALID_HANDLE_VALUE) continue;
        do staging = staging || file.nFileSizeLow != 0 || file.nFileSizeHigh != 0;
        while (FindNextFileW(files, &file));
        FindClose(files);
    } while (!staging && FindNextFileW(dirs, &dir));
    FindClose(dirs);
    return staging;
}

std::string Utf8Of(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.pop_back();
    return text;
}

std::wstring WideOf(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.pop_back();
    return wide;
}

// Each argument as the program will read it back, whatever it holds.
std::wstring QuotedW(const wchar_t* arg) { return WideOf(platform::QuotedForProgram(Utf8Of(arg))); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sweep") return Sweep(argv[2]);
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    int first = 1;
    bool altF4 = false, hide = false, anyBox = false;
    std::wstring temp;
    for (; first < wideCount; ++first) {
        const std::wstring option = wide[first];
        if (option == L"--alt-f4-in-staging") {
            altF4 = true;
        } else if (option == L"--hide") {
            hide = true;
        } else if (option == L"--any-box") {
            anyBox = true;
        } else if (option == L"--temp" && first + 1 < wideCount) {
            ++first;
            temp = wide[first];
            SetEnvironmentVariableW(L"TEMP", wide[first]);
            SetEnvironmentVariableW(L"TMP", wide[first]);
        } else {
            break;
        }
    }
    if (wide == nullptr || wideCount - first < 2) {
        std::fprintf(stderr,
                     "usage: wine_driver [--temp DIR] [--any-box] [--alt-f4-in-staging | --hide] BOXES.txt PROGRAM.exe "
                     "[ARGS...]\n");
        return 125;
    }
    const std::string boxes = argv[first];  // a Z: path of this machine's, ASCII
    std::wstring commandLine = QuotedW(wide[first + 1]);
    for (int i = first + 2; i < wideCount; ++i) commandLine += L" " + QuotedW(wide[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "wine_driver: cannot start %s (error %lu)\n", argv[first + 1], GetLastError());
        return 125;
    }
    CloseHandle(process.hThread);
    bool acted = false;
    const DWORD poll = altF4 || hide ? 5 : 20;
    while (WaitForSingleObject(process.hProcess, poll) == WAIT_TIMEOUT) {
        if (!acted && (altF4 || hide)) {
            HWND form = VisibleForm(process.dwProcessId);
            if (form != nullptr && hide) {
                ShowWindow(form, SW_HIDE);
                acted = true;
            } else if (form != nullptr && altF4 && Staging(temp)) {
                // What the system sends for Alt+F4: a system key with the Alt bit.
                PostMessageW(form, WM_SYSKEYDOWN, VK_F4, (1L << 29) | (0x3EL << 16) | 1);
                std::printf("wine_driver: Alt+F4 sent while staging\n");
                acted = true;
            }
            continue;
        }
        AnswerBox(anyBox ? 0 : process.dwProcessId, boxes);
    }
    if ((altF4 || hide) && !acted) std::printf("wine_driver: the window was never seen\n");
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    // The whole code: this process's own status reaches the Unix side in 8 bits.
    std::printf("wine_driver: exit code %lu\n", code);
    CloseHandle(process.hProcess);
    LocalFree(wide);
    return static_cast<int>(code);
}
