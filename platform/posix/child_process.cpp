/*
 * Starts a program by fork and exec, and learns through a pipe whether it really began to run.
 * StartChild makes the pipe close-on-exec and forks; RunInChild writes a TChildFailure into it
 * when chdir or exec fails. The parent's read therefore yields a whole record after a failure and
 * end of file once the program runs. The status that WaitForChild fills in is what ExitCodeOf
 * turns into an exit code.
 */
#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/stop_signals.h"

extern char** environ;

namespace platform::posix {

namespace {

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the child reports back when it cannot run the program.
struct TChildFailure {
    TChildStep step;
    int error;
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunInChild(const TChildProgram& program, char* const* argv, const sigset_t& callerMask, int report) {
    // The handlers go before the mask is lifted: the other way round, a stop sent to the child
    // would run the parent's handler in it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : kPassedSignals) ::sigaction(s, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    TChildFailure failure{TChildStep::Run, 0};
    if (!program.Directory.empty() && ::chdir(program.Directory.c_str()) != 0) {
        failure = {TChildStep::ChangeDirectory, errno};
    } else {
        if (program.Descriptor >= 0) ::fexecve(program.Descriptor, argv, environ);
        else ::execve(program.Path.c_str(), argv, environ);
        // Reached only when exec failed, since a successful one does not return.
        failure.error = errno;
    }
    ssize_t n;
    do n = ::write(report, &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    ::_exit(127);
}

}  // namespace

TChildStart StartChild(const TChildProgram& program) {
    TChildStart start;
    std::vector<char*> argv;
    // The pointers borrow the strings of program.Arguments, which outlive the call; exec wants the
    // list closed by a null.
    for (const std::string& a : program.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        start.Error = errno;
        return start;
    }
    sigset_t passed, callerMask;
    sigemptyset(&passed);
    for (int s : kPassedSignals) sigaddset(&passed, s);
    ::sigprocmask(SIG_BLOCK, &passed, &callerMask);
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid == 0) RunInChild(program, argv.data(), callerMask, report[1]);
    // Saved at once, as the calls below may overwrite errno.
    const int forkError = errno;
    if (pid > 0) SetRunningChild(pid);
    ::sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        start.Error = forkError;
        return start;
    }
    ForwardStopToChild();  // a stop that came before the signals were held

    // The parent has closed its own write end by now; with that still open, the read would wait
    // for as long as the parent itself lives.
    TChildFailure failure{TChildStep::Start, 0};
    ssize_t n;
    do n = ::read(report[0], &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof failure)) {
        start.Pid = pid;  // the report's end closed by exec: the program runs
        return start;
    }
    int status;
    WaitForChild(pid, status);
    SetRunningChild(0);
    start.Step = failure.step;
    start.Error = failure.error;
    return start;
}

bool WaitForChild(pid_t pid, int& status) {
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r == pid;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace platform::posix
