// Running the author's command on POSIX: /bin/sh -c in the payload folder.
#include "platform/run_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/posix/child_process.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/desktop_report.h"

namespace platform {

int RunCommandLine(const std::string& commandLine, const std::string& directory,
                   const std::vector<std::string>& arguments) {
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0)
        throw Exception("cannot run in " + directory + ": " + std::strerror(errno));

    // A stop that reaches the engine goes to the author's program, which
    // decides how to end; the engine reports how it did.
    posix::InstallStopHandlers();
    posix::TChildProgram shell;
    shell.Path = "/bin/sh";
    shell.Arguments = {"sh", "-c", commandLine};
    if (!arguments.empty()) {
        // Positional parameters: the shell hands them on as words, never
        // reading them as text of its own.
        shell.Arguments[2] += " \"$@\"";
        shell.Arguments.push_back("sh");
        shell.Arguments.insert(shell.Arguments.end(), arguments.begin(), arguments.end());
    }
    shell.Directory = directory;
    const posix::TChildStart start = posix::StartChild(shell);
    if (start.Pid < 0) {
        const std::string what = start.Step == posix::TChildStep::ChangeDirectory ? "cannot change to " + directory
                                                                          : std::string("cannot start /bin/sh");
        throw Exception(what + ": " + std::strerror(start.Error));
    }
    int status = 0;
    const bool waited = posix::WaitForChild(start.Pid, status);
    const int waitError = errno;
    posix::SetRunningChild(0);
    if (!waited) throw Exception(std::string("cannot wait for the command: ") + std::strerror(waitError));
    return posix::ExitCodeOf(status);
}

std::string ExpandFolderText(const std::string& text) {
    const char* home = std::getenv("HOME");
    auto needHome = [&]() -> std::string {
        if (home == nullptr || home[0] != '/')
            throw Exception("Target=" + text + " starts from the home folder, and HOME is " +
                            (home == nullptr ? std::string("not set") : "'" + std::string(home) + "'") +
                            ": set HOME, or write the folder in full");
        std::string h = home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        return h;
    };
    std::string out;
    size_t i = 0;
    if (text == "~" || text.rfind("~/", 0) == 0) {
        out = needHome();
        i = 1;
    }
    while (i < text.size()) {
        if (text[i] == '$') {
            if (text.compare(i, 7, "${HOME}") == 0) {
                out += needHome();
                i += 7;
                continue;
            }
            if (text.compare(i, 5, "$HOME") == 0 &&
                (i + 5 == text.size() || !(std::isalnum(static_cast<unsigned char>(text[i + 5])) || text[i + 5] == '_'))) {
                out += needHome();
                i += 5;
                continue;
            }
            throw Exception("Target=" + text + ": only ~ and $HOME are filled in; write the rest of the folder in full");
        }
        out += text[i++];
    }
    if (out.empty() || out[0] != '/')
        throw Exception("Target=" + text + " is no absolute folder: write it from / on, or from ~ or $HOME");
    return out;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string HandOffText(const std::string& text) { return text; }

void ReportFailure(const std::string& caption, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
    // Started by a setup from a desktop: no one reads standard error.
    if (!posix::ErrorsReachATerminal()) posix::ReportOnDesktop(caption, caption, message);
}

}  // namespace platform
