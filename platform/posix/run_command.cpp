// Running the author's command on POSIX: /bin/sh -c in the payload folder.
#include "platform/run_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/exceptions.h"
#include "platform/posix/child_process.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/desktop_report.h"

namespace platform {

namespace {

// Archives keep no executable bit: the program the command starts, when it
// lies in the payload folder, is made executable for its owner.
void MakeExecutable(const std::string& commandLine, const std::string& directory) {
    namespace fs = std::filesystem;
    const std::string word = FirstWord(commandLine);
    if (word.empty()) return;
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(directory, ec);
    if (ec) return;
    const fs::path file = fs::weakly_canonical(dir / word, ec);
    if (ec) return;
    const fs::path rel = file.lexically_relative(dir);
    if (rel.empty() || *rel.begin() == "..") return;  // not inside the folder: not ours to change
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0)
        ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR);
}

}  // namespace

int RunCommandLine(const std::string& commandLine, const std::string& directory,
                   const std::vector<std::string>& arguments) {
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0)
        throw Exception("cannot run in " + directory + ": " + std::strerror(errno));
    MakeExecutable(commandLine, directory);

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
