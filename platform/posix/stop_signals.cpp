#include "platform/posix/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include "platform/app_window.h"

namespace platform::posix {

namespace {
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_forwarded = 0;
int g_wakeup[2] = {-1, -1};  // the self-pipe a waiting poll watches

void OnStopSignal(int signal, siginfo_t* info, void*) {
    if (g_stop == 0) g_stop = signal;
    if (g_wakeup[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(g_wakeup[1], &byte, 1);  // full pipe: a wake-up is pending anyway
        errno = saved;
    }
    // From the terminal (Ctrl-C, hang-up) the signal reached the whole
    // foreground group, the engine included: it needs no second copy.
    if (info != nullptr && info->si_code == SI_KERNEL) {
        g_forwarded = 1;
        return;
    }
    pid_t child = static_cast<pid_t>(g_child);
    if (child > 0 && g_forwarded == 0) {
        g_forwarded = 1;
        ::kill(child, signal);
    }
}
}  // namespace

void InstallStopHandlers() {
    if (g_wakeup[0] < 0 && ::pipe2(g_wakeup, O_CLOEXEC | O_NONBLOCK) != 0) g_wakeup[0] = g_wakeup[1] = -1;
    struct sigaction sa {};
    sa.sa_sigaction = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(s, &sa, nullptr);
}

int PendingStop() { return g_stop; }

int StopWakeupDescriptor() { return g_wakeup[0]; }

void DrainStopWakeup() {
    if (g_wakeup[0] < 0) return;
    char bytes[64];
    while (::read(g_wakeup[0], bytes, sizeof bytes) > 0) {
    }
}

void SetRunningChild(pid_t pid) {
    g_forwarded = 0;
    g_child = pid;
}

pid_t RunningChild() { return static_cast<pid_t>(g_child); }

void ForwardStopToChild() {
    int stop = g_stop;
    pid_t child = static_cast<pid_t>(g_child);
    if (stop != 0 && child > 0 && g_forwarded == 0) {
        g_forwarded = 1;
        ::kill(child, stop);
    }
}

void ThrowIfStopped() {
    if (int stop = g_stop) throw EStopRequested(stop);
}

void DieBySignal(int signal) {
    // SIGQUIT's default action writes a core file; a setup told to stop
    // leaves nothing behind, that included.
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace platform::posix
