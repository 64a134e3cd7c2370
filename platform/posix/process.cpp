// Starting the engine and waiting for it on POSIX; ending the session.
#include <fcntl.h>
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
#include "platform/posix/work_directory.h"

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
    // The engine is started from the file as it was written: opened once
    // (under the run's directory handle, no link followed) and run from
    // that handle, so that a name changed afterwards cannot change what runs.
    const int fd = OpenPath(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EACCES;
    // The engine comes out of the archive without execute permission.
    if (error == 0 && (st.st_mode & S_IXUSR) == 0 && ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR) != 0) error = errno;
    TChildProgram program;
    program.Arguments.push_back(file);
    program.Arguments.push_back(parameters);
    char head[2] = {};
    if (error == 0 && ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!') {
        // A script: its interpreter opens it by name, which the handle's
        // /dev/fd name would replace (the script's own $0). That name lies
        // in the run's directory, which only the user may change, reached
        // by directories only the user or root may change: it is run by
        // name, once the name, walked as the interpreter will, is seen to
        // lead to the file held.
        struct stat named;
        if (::stat(file.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
            error = ENOENT;
        program.Path = file;
    } else {
        program.Descriptor = fd;
    }
    TChildStart start;
    if (error == 0) start = StartChild(program);
    if (fd >= 0) ::close(fd);
    if (error == 0 && start.Pid < 0) error = start.Error;
    if (error != 0) {
        notice_("Cannot run " + file + ": " + std::strerror(error));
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
