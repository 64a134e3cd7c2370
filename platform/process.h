// The seam for starting a program and waiting for it (ShellExecuteEx with
// SEE_MASK_NOCLOSEPROCESS, WaitForSingleObject, GetExitCodeProcess,
// CloseHandle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Show commands, as Windows' SW_ values.
constexpr int kSwShowNormal = 1;

// One started process. Destroying it closes the handle; the process itself
// runs on.
class TProcess {
public:
    virtual ~TProcess() = default;

    enum class TWaitResult { Ended, TimedOut, Failed };
    // Waits at most milliseconds for the process to end. Failed: the wait
    // itself failed (no process handle, for instance). May raise
    // EStopRequested once the process has ended, when the system asked the
    // program to stop meanwhile (the stop was passed on to the process).
    virtual TWaitResult Wait(uint32_t milliseconds) = 0;

    // The ended process's exit code; false when it cannot be had.
    virtual bool ExitCode(int32_t& code) = 0;
};

struct TStartRequest {
    std::string Verb;        // "Open"
    std::string File;        // the program's full path (core form)
    std::string Parameters;  // passed as they stand (no path mapping, no quoting): one argument
    std::string Directory;   // empty: the caller's working directory
    int ShowCmd = kSwShowNormal;
};

class TProcessStarter {
public:
    virtual ~TProcessStarter() = default;

    // Starts request.File with request.Parameters as its only argument
    // (on POSIX: executed directly, no shell, after being made executable
    // for its owner). Returns null when it could not be started; the
    // platform itself then tells the user why (the shell's error dialog;
    // a line on standard error). Raises EStopRequested, starting nothing,
    // when the system has asked the program to stop.
    virtual std::unique_ptr<TProcess> Start(const TStartRequest& request) = 0;
};

}  // namespace platform
