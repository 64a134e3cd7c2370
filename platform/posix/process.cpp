// Starting the engine and waiting for it on POSIX; ending the session.
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/app_window.h"
#include "platform/filesys.h"
#include "platform/posix/child_process.h"
#include "platform/posix/services.h"
#include "platform/posix/stop_signals.h"

extern char** environ;

namespace platform::posix {

namespace {

int64_t NowMilliseconds() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

class TPosixProcess : public TProcess {
public:
    // pid: a child StartChild recorded as the running one.
    explicit TPosixProcess(pid_t pid) : pid_(pid) {
        // Readable once the child has ended; without it (an old kernel)
        // the wait looks for the end every few milliseconds instead.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~TPosixProcess() override {
        if (pidfd_ >= 0) ::close(pidfd_);
        if (RunningChild() == pid_) SetRunningChild(0);
    }
    TPosixProcess(const TPosixProcess&) = delete;
    TPosixProcess& operator=(const TPosixProcess&) = delete;

    // Sleeps in poll until the child ends, a stop signal arrives or the
    // time is up: nothing wakes the setup while the engine simply runs.
    TWaitResult Wait(uint32_t milliseconds) override {
        const int64_t deadline = NowMilliseconds() + milliseconds;
        for (;;) {
            ForwardStopToChild();
            if (!ended_) {
                int status = 0;
                pid_t r = ::waitpid(pid_, &status, WNOHANG);
                if (r == pid_) {
                    ended_ = true;
                    status_ = status;
                    SetRunningChild(0);
                } else if (r < 0 && errno != EINTR) {
                    return TWaitResult::Failed;
                }
            }
            if (ended_) {
                ThrowIfStopped();  // the engine has ended: now stop ourselves
                return TWaitResult::Ended;
            }
            const int64_t left = deadline - NowMilliseconds();
            if (left <= 0) return TWaitResult::TimedOut;
            struct pollfd fds[2];
            nfds_t count = 0;
            if (pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
            if (StopWakeupDescriptor() >= 0) fds[count++] = {StopWakeupDescriptor(), POLLIN, 0};
            const int64_t step = pidfd_ >= 0 ? left : std::min<int64_t>(left, 10);
            const struct timespec timeout {static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000L};
            ::ppoll(fds, count, &timeout, nullptr);  // a signal cuts it short, which is fine
            DrainStopWakeup();
        }
    }

    bool ExitCode(int32_t& code) override {
        if (!ended_ || ExitCodeOf(status_) < 0) return false;
        code = ExitCodeOf(status_);
        return true;
    }

private:
    pid_t pid_;
    int pidfd_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// Runs argv through PATH and waits for it; the outcome is not looked at.
void RunThroughPath(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::unique_ptr<TProcess> TPosixProcessStarter::Start(const TStartRequest& request) {
    ThrowIfStopped();
    const std::string file = NativePath(request.File);
    const std::string& parameters = request.Parameters;
    // The engine comes out of the archive without execute permission.
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0)
        ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR);

    TChildProgram program;
    program.Path = file;
    program.Arguments = {file, parameters};
    const TChildStart start = StartChild(program);
    if (start.Pid < 0) {
        notice_("Cannot run " + file + ": " + std::strerror(start.Error));
        return nullptr;
    }
    return std::make_unique<TPosixProcess>(start.Pid);
}

void TPosixSessionControl::EndSession(TSessionEnd kind) {
    ThrowIfStopped();
    if (kind == TSessionEnd::LogOff) {
        std::vector<std::string> args = {"loginctl", "terminate-session"};
        const char* id = std::getenv("XDG_SESSION_ID");
        if (id != nullptr && *id != '\0') args.push_back(id);
        RunThroughPath(args);
    } else {
        RunThroughPath({"systemctl", "reboot"});
    }
}

}  // namespace platform::posix
