// Running the author's command on POSIX: /bin/sh -c in the payload folder.
#include "platform/run_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/exceptions.h"
#include "platform/posix/desktop_report.h"

namespace platform {

namespace {

volatile sig_atomic_t runningChild = 0;

// A stop that reaches the engine goes to the author's program, which
// decides how to end; the engine reports how it did.
void PassOn(int signal) {
    const pid_t child = runningChild;
    if (child > 0) ::kill(child, signal);
}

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

int RunCommandLine(const std::string& commandLine, const std::string& directory) {
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0)
        throw Exception("cannot run in " + directory + ": " + std::strerror(errno));
    MakeExecutable(commandLine, directory);

    struct sigaction pass {};
    pass.sa_handler = PassOn;
    sigemptyset(&pass.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &pass, nullptr);

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw Exception(std::string("cannot start /bin/sh: ") + std::strerror(errno));
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) {
            std::fprintf(stderr, "setup32-engine: cannot change to %s: %s\n", directory.c_str(), std::strerror(errno));
            ::_exit(126);
        }
        ::execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "setup32-engine: cannot run /bin/sh: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    runningChild = pid;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    runningChild = 0;
    if (r < 0) throw Exception(std::string("cannot wait for the command: ") + std::strerror(errno));
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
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
