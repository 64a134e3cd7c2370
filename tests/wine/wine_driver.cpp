// Runs one program (under Wine, on a display nobody looks at) and answers
// the message boxes it shows: each box's caption and texts are appended to
// the file named by the first argument, one line per box
// ("caption|text|text..."), and the box is dismissed with OK.
//
//   wine_driver.exe BOXES.txt PROGRAM.exe [ARGS...]
//
// Exit status: the program's own; 125 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
    DWORD process;
    HWND box;
};

BOOL CALLBACK FindBox(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (owner == search->process && IsWindowVisible(window) && std::string(name) == "#32770") {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM data) {
    char name[64] = {};
    GetClassNameA(child, name, sizeof name);
    char text[1024] = {};
    GetWindowTextA(child, text, sizeof text);
    if (std::string(name) == "Static" && text[0] != '\0') {
        auto* line = reinterpret_cast<std::string*>(data);
        line->push_back('|');
        line->append(text);
    }
    return TRUE;
}

std::string Quoted(const char* arg) {
    std::string quoted(1, '"');
    quoted.append(arg);
    quoted.push_back('"');
    return quoted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wine_driver BOXES.txt PROGRAM.exe [ARGS...]\n");
        return 125;
    }
    std::string commandLine = Quoted(argv[2]);
    for (int i = 3; i < argc; ++i) {
        commandLine.push_back(' ');
        commandLine.append(Quoted(argv[i]));
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "wine_driver: cannot start %s (error %lu)\n", argv[2], GetLastError());
        return 125;
    }
    CloseHandle(process.hThread);
    while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
        Search search{process.dwProcessId, nullptr};
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.box == nullptr) continue;
        char caption[512] = {};
        GetWindowTextA(search.box, caption, sizeof caption);
        std::string line = caption;
        EnumChildWindows(search.box, CollectText, reinterpret_cast<LPARAM>(&line));
        if (std::FILE* f = std::fopen(argv[1], "ab")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
        PostMessageA(search.box, WM_COMMAND, IDOK, 0);
        Sleep(200);  // the box goes away before it is looked for again
    }
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
