// Starting a child program and passing the stop signals on to it: the one
// runner behind setup32's engine start and the stock engine's start of the
// author's command.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::posix {

struct TChildProgram {
    // The program: the file open at Descriptor (run from the handle, so that
    // no name is looked up again), or, with Descriptor -1, the file at Path.
    int Descriptor = -1;
    std::string Path;
    std::vector<std::string> Arguments;  // its argv, the program's name first
    std::string Directory;               // its working directory; empty: ours
};

enum class TChildStep { Start, ChangeDirectory, Run };

struct TChildStart {
    pid_t Pid = -1;
    // When Pid is -1: the step that failed and the system's error number.
    TChildStep Step = TChildStep::Start;
    int Error = 0;
};

// Forks and runs program. The stop signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) are held back from before the fork until the child is recorded
// as the running child (stop_signals.h), so that a stop arriving meanwhile
// is passed on to it rather than lost; the child gets the default actions
// and the caller's signal mask back before the program runs. A failure in
// the child (changing directory, executing) comes back here: the child has
// then been waited for and Pid is -1.
TChildStart StartChild(const TChildProgram& program);

// Waits for the child to end, through interruptions; false (errno set) when
// the wait itself failed. status is waitpid's.
bool WaitForChild(pid_t pid, int& status);

// An ended child's exit code as a shell gives it: its exit status, or
// 128 + N when signal N ended it; -1 for neither.
int ExitCodeOf(int status);

}  // namespace platform::posix
