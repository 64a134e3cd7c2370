// SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX: remembered, passed on to a
// program we started, and turned into EStopRequested at the next safe
// point, so that the core's guards clean up before the process dies by the
// signal.
#pragma once

#include <sys/types.h>

namespace platform::posix {

void InstallStopHandlers();
// The stop signal received, or 0.
int PendingStop();
// A descriptor that becomes readable when a stop signal arrives (poll it
// beside what a wait is for; -1 before InstallStopHandlers). DrainStopWakeup
// empties it again.
int StopWakeupDescriptor();
void DrainStopWakeup();
// The program started and not yet waited for (0: none). A stop that comes
// while it runs is passed on to it.
void SetRunningChild(pid_t pid);
pid_t RunningChild();
// Passes a pending stop on to the running child if the handler could not.
void ForwardStopToChild();
// Raises EStopRequested when a stop is pending.
void ThrowIfStopped();
// Ends the process by signal, with the default action for it (but no core
// file: the user asked the setup to stop, not for a dump).
[[noreturn]] void DieBySignal(int signal);

}  // namespace platform::posix
