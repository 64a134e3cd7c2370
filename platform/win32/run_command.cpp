// Running the author's command on Windows: CreateProcessW in the payload
// folder; a .bat or .cmd through the system's own cmd.exe.
#include "platform/win32/system.h"


#include <cstdio>
#include <cstring>
#include <string>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/run_command.h"
#include "platform/windows_command_line.h"
#include "platform/win32/text.h"

namespace platform {

namespace {

// UTF-8 (the author's text) or the ANSI code page (the core's paths) to
// UTF-16; text that is not valid in it is refused, never guessed at.
std::wstring Wide(const std::string& text, UINT codePage, const char* what) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) throw Exception(std::string(what) + " is not valid text: " + text);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// For a message only: UTF-8 where it is, else the code page's text.
std::wstring MessageText(const std::string& text) {
    try {
        return Wide(text, CP_UTF8, "");
    } catch (const Exception&) {
        return Wide(text, CP_ACP, "");
    }
}

bool EndsWithNoCase(const std::wstring& s, const wchar_t* tail) {
    const std::wstring t(tail);
    if (s.size() < t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        wchar_t c = s[s.size() - t.size() + i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
        if (c != t[i]) return false;
    }
    return true;
}

// What cmd.exe takes for part of a command, or for the end of a word, where
// a batch file uses its folder's path (%~dp0, %CD%): "echo %~dp0> file" in
// C:\x&mkdir y runs mkdir. A batch file runs only from a path without them.
constexpr wchar_t kCmdSpecial[] = L"&|<>^%!()\"; ";

bool PlainForCmd(const std::wstring& path) { return path.find_first_of(kCmdSpecial) == std::wstring::npos; }

// The folder a batch file runs from: folder itself, or its short form,
// whichever cmd.exe reads as a path; else the run is refused, saying why.
std::wstring FolderForBatch(const std::wstring& folder, const std::string& commandLine) {
    if (PlainForCmd(folder)) return folder;
    const std::wstring shortPath = win32::ShortForm(folder);
    if (!shortPath.empty() && PlainForCmd(shortPath)) return shortPath;
    const wchar_t bad = folder[folder.find_first_of(kCmdSpecial)];
    std::string shown = "a blank";
    if (bad != L' ') {
        shown = "'";
        shown += static_cast<char>(bad);  // every one of them is ASCII
        shown += "'";
    }
    throw Exception("cannot run " + commandLine + " from " + win32::Utf8(folder) + ": the path holds " + shown +
                    ", which cmd.exe would read as part of a command where the batch file uses its folder (%~dp0, "
                    "%CD%), " +
                    (shortPath.empty() ? std::string("and it has no short (8.3) form")
                                       : "and its short form " + win32::Utf8(shortPath) + " holds such characters too") +
                    ". Set TEMP to a folder whose path holds none of & | < > ^ % ! ( ) \" ; and no blank "
                    "(C:\\Temp, for instance) and run the setup again.");
}

bool EqualsNoCase(const std::wstring& s, const wchar_t* word) {
    return s.size() == std::wstring(word).size() && EndsWithNoCase(s, word);
}

std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) throw Exception("cannot find the system folder: " + LastSystemError().Reason);
    return std::wstring(buffer, n);
}

}  // namespace

int RunCommandLine(const std::string& commandLine, const std::string& directory,
                   const std::vector<std::string>& arguments) {
    const std::wstring folder = win32::Wide(NativePath(directory));
    const std::string firstWord = FirstWord(commandLine);
    const std::wstring program = Wide(firstWord, CP_UTF8, "the command");
    const bool batch = EndsWithNoCase(program, L".bat") || EndsWithNoCase(program, L".cmd");
    const std::wstring leaf = program.substr(program.find_last_of(L"\\/") + 1);
    const bool startsCmd = EqualsNoCase(leaf, L"cmd") || EqualsNoCase(leaf, L"cmd.exe");
    // cmd.exe reads the arguments of a batch file, and of a "cmd /c ..."
    // command, by its own rules.
    const bool viaCmd = batch || startsCmd;
    std::string withArguments = commandLine;
    for (const std::string& argument : arguments) {
        if (viaCmd && BatchCannotCarry(argument))
            throw Exception("the setup's argument " + argument + " cannot be passed on to " +
                            (batch ? "the batch file " + firstWord : std::string("cmd.exe")) + ": cmd.exe, which runs it, reads '\"' and '%' itself and ends its command "
                            "at a line break (a program, .exe, gets every argument as given); nothing was run");
        withArguments += ' ';
        withArguments += viaCmd ? QuotedForBatch(argument) : QuotedForProgram(argument);
    }
    const std::wstring command = Wide(withArguments, CP_UTF8, "the command");

    std::wstring application;  // empty: the system finds the program
    std::wstring line;
    std::wstring workingFolder = folder;
    if (batch) {
        // /s: cmd takes what lies between the outer quotes as it stands, so
        // the author's line reaches it whole, quotes and all; nothing of the
        // system's is put into it (/v:off outside: '!' stays a character).
        // The folder's path reaches it by %~dp0 and %CD%, and only in a form
        // cmd reads as a path.
        application = SystemFolder() + L"\\cmd.exe";
        line = L"cmd.exe /d /v:off /s /c \"" + command + L"\"";
        workingFolder = FolderForBatch(folder, commandLine);
    } else {
        line = command;
        // "cmd /c install.bat" meets the same folder in %~dp0 and %CD%.
        if (startsCmd) workingFolder = FolderForBatch(folder, commandLine);
        // A program in the payload folder is that one, not one of the same
        // name beside the engine (which the system would search first).
        const bool relative = !program.empty() && program[0] != L'\\' && program[0] != L'/' &&
                              !(program.size() > 1 && program[1] == L':');
        if (relative) {
            for (const wchar_t* ext : {L"", L".exe"}) {
                const std::wstring candidate = folder + L"\\" + program + ext;
                const DWORD a = GetFileAttributesW(candidate.c_str());
                if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    application = candidate;
                    break;
                }
            }
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring writable = line;  // CreateProcessW may write into it
    // The engine is a windowed program and has no console: a console
    // program (cmd.exe for a batch file among them) gets one of its own, as
    // it would when started from the desktop. A windowed program ignores it.
    const DWORD flags = GetConsoleWindow() == nullptr ? CREATE_NEW_CONSOLE : 0;
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), writable.data(), nullptr, nullptr, TRUE,
                        flags, nullptr, workingFolder.c_str(), &startup, &process)) {
        const TSystemError error = LastSystemError(application.empty() ? firstWord : win32::Utf8(application));
        throw Exception("cannot run " + commandLine + ": " + error.Reason);
    }
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(process.hProcess, &code);
    const TSystemError error = LastSystemError();
    CloseHandle(process.hProcess);
    if (!waited) throw Exception("cannot wait for " + commandLine + ": " + error.Reason);
    return static_cast<int>(code);
}

std::string ExpandFolderText(const std::string& text) {
    static const char* const kNames[] = {"LOCALAPPDATA", "APPDATA", "ProgramFiles"};
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        const size_t close = text.find('%', i + 1);
        const std::string name = close == std::string::npos ? "" : text.substr(i + 1, close - i - 1);
        const char* known = nullptr;
        for (const char* k : kNames)
            if (_stricmp(k, name.c_str()) == 0) known = k;
        if (known == nullptr)
            throw Exception("Target=" + text +
                            ": only %LOCALAPPDATA%, %APPDATA% and %ProgramFiles% are filled in; write the rest of "
                            "the folder in full");
        const std::wstring wideName = win32::Wide(known);
        wchar_t buffer[32768];
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), buffer, 32768);
        if (n == 0 || n >= 32768)
            throw Exception("Target=" + text + " names %" + known + "%, which is not set here: write the folder in full");
        out += win32::Utf8(buffer, n);
        i = close + 1;
    }
    const bool drive = out.size() >= 3 && out[1] == ':' && (out[2] == '\\' || out[2] == '/') &&
                       ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
    const bool share = out.size() >= 3 && (out[0] == '\\' || out[0] == '/') && (out[1] == '\\' || out[1] == '/');
    if (!drive && !share)
        throw Exception("Target=" + text + " is no absolute folder: write it with its drive (C:\\...), or from "
                        "%LOCALAPPDATA%, %APPDATA% or %ProgramFiles%");
    return out;
}

std::vector<std::string> ProgramArguments(int, char**) {
    // Behind the program's name as the system parses it: quoted, or up to a blank.
    const std::wstring line = GetCommandLineW();
    size_t i = 0;
    if (i < line.size() && line[i] == L'"') {
        const size_t close = line.find(L'"', 1);
        i = close == std::wstring::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
    }
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    std::wstring rest = line.substr(i);
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'\t')) rest.pop_back();
    if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') rest = rest.substr(1, rest.size() - 2);
    if (rest.empty()) return {};
    return {win32::Utf8(rest)};
}

std::string HandOffText(const std::string& text) { return win32::AnsiToUtf8(text); }

void ReportFailure(const std::string& caption, const std::string& message) {
    // fputs, not fprintf: MinGW's printf family brings its floating-point
    // formatter into the engine.
    std::fputs((caption + ": " + message + "\n").c_str(), stderr);
    std::fflush(stderr);
    try {
        MessageBoxW(nullptr, MessageText(message).c_str(), MessageText(caption).c_str(), MB_OK | MB_ICONERROR);
    } catch (const Exception&) {
        // Neither form fits: the line on standard error stands alone.
    }
}

}  // namespace platform
