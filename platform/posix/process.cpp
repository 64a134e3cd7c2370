// Starting the engine and waiting for it on POSIX; ending the session.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/app_window.h"
#include "platform/filesys.h"
#include "platform/posix/services.h"
#include "platform/posix/stop_signals.h"

extern char** environ;

namespace platform::posix {

namespace {

void SleepMilliseconds(long ms) {
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);  // a signal cuts it short, which is fine
}

class TPosixProcess : public TProcess {
public:
    explicit TPosixProcess(pid_t pid) : pid_(pid) { SetRunningChild(pid); }
    ~TPosixProcess() override {
        if (RunningChild() == pid_) SetRunningChild(0);
    }

    TWaitResult Wait(uint32_t milliseconds) override {
        long left = static_cast<long>(milliseconds);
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
            if (left <= 0) return TWaitResult::TimedOut;
            long step = left < 5 ? left : 5;
            SleepMilliseconds(step);
            left -= step;
        }
    }

    bool ExitCode(int32_t& code) override {
        if (!ended_) return false;
        if (WIFEXITED(status_)) code = WEXITSTATUS(status_);
        else if (WIFSIGNALED(status_)) code = 128 + WTERMSIG(status_);
        else return false;
        return true;
    }

private:
    pid_t pid_;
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

    char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>(parameters.c_str()), nullptr};
    pid_t pid;
    int rc = ::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        std::fprintf(stderr, "setup32: cannot run %s: %s\n", file.c_str(), std::strerror(rc));
        return nullptr;
    }
    auto process = std::make_unique<TPosixProcess>(pid);
    ForwardStopToChild();  // a stop that came while it was being started
    return process;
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
