#include "platform/posix/desktop_report.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace platform::posix {

namespace {

// The program's file in the first PATH folder that has it; empty when
// none does. Empty entries (the working directory) are skipped: a program
// started from a file manager has no say over its working directory.
std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        if (end > start) {
            const std::string file = folders.substr(start, end - start) + "/" + name;
            struct stat st;
            if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
                return file;
        }
        start = end + 1;
    }
    return {};
}

// Runs the program with its arguments (argv ends with a null) and waits for
// it: its exit status, or -1 when it could not be started or did not exit.
int RunAndWait(const std::string& file, const char* const* argv) {
    pid_t pid;
    if (::posix_spawn(&pid, file.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The dialog programs in the order they are tried, each with its arguments
// for an error box. zenity takes its text as markup unless told not to.
void ShowDialog(const std::string& title, const std::string& text) {
    if (!HasDisplay()) return;
    const std::string zenityTitle = "--title=" + title, zenityText = "--text=" + text;
    const char* const zenity[] = {"zenity", "--error", "--no-markup", zenityTitle.c_str(), zenityText.c_str(), nullptr};
    const char* const kdialog[] = {"kdialog", "--title", title.c_str(), "--error", text.c_str(), nullptr};
    const char* const xmessage[] = {"xmessage", "-center", "-title", title.c_str(), text.c_str(), nullptr};
    for (const char* const* argv : {zenity, kdialog, xmessage}) {
        const std::string file = FindInPath(argv[0]);
        if (!file.empty() && RunAndWait(file, argv) >= 0) return;
    }
}

void WriteToLog(const std::string& tag, const std::string& line) {
    const std::string logger = FindInPath("logger");
    const char* const argv[] = {"logger", "-t", tag.c_str(), "-p", "user.err", "--", line.c_str(), nullptr};
    if (!logger.empty() && RunAndWait(logger, argv) == 0) return;
    ::openlog(tag.c_str(), LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", line.c_str());
    ::closelog();
}

}  // namespace

bool ErrorsReachATerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ReportOnDesktop(const std::string& tag, const std::string& title, const std::string& text) {
    ShowDialog(title, text);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) WriteToLog(tag, title + ": " + text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace platform::posix
