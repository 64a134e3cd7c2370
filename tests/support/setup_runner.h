// Running the built setup32 in a sandbox: a fresh TMPDIR, stand-ins for the
// commands that end a session and for the desktop's dialog programs and
// logger first on PATH, no display, and a record directory where the
// stand-ins and the test engines note what they saw.
//
// SetupProcess is the only way the tests start a setup, and it always puts
// the stand-ins first on PATH: no test may log a real session off or reboot
// the machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/no_copy.h"
#include "tests/support/test_support.h"

namespace testing_support {

// build/bin/setup32, and whether it has been built.
std::string Setup32Path();
bool Setup32Built();

class SetupSandbox {
public:
    // tmpName is the TMPDIR's own name inside the sandbox (it may hold blanks).
    explicit SetupSandbox(const std::string& tmpName = "tmp");

    const std::string& Root() const { return dir_.Path(); }
    const std::string& TmpDir() const { return tmp_; }
    const std::string& RecordDir() const { return record_; }
    const std::string& StandInDir() const { return standIns_; }
    // The working directory setup32 is started in.
    const std::string& WorkingDir() const { return cwd_; }
    std::string Path(const std::string& name) const { return dir_ / name; }

    bool HasRecord(const std::string& name) const;
    // The record's bytes; empty when it does not exist.
    std::string Record(const std::string& name) const;
    // Names in TMPDIR, sorted.
    std::vector<std::string> TmpDirEntries() const;
    // What the stand-ins were asked to do, one line per call
    // ("loginctl terminate-session c7"); empty when nothing was called.
    std::string SessionCalls() const { return Record("session-calls"); }
    // What the stand-ins for zenity, kdialog, xmessage and logger were asked
    // to show and log ("logger [-t] [setup32] ..."), one line per call; a
    // test may remove some of them from StandInDir.
    std::string DesktopCalls() const { return Record("desktop-calls"); }

private:
    ScratchDir dir_;
    std::string tmp_, record_, standIns_, cwd_;
};

struct SetupOutcome {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;  // the signal that ended it, when it did not exit
    bool timedOut = false;
    std::string out, err;
};

// Environment changes for one run: a value sets the variable, nullopt
// removes it. PATH is always the sandbox's, and TMPDIR too unless the
// changes set it (to a relative path, for instance).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunLimits {
    // RLIMIT_FSIZE for the run, in bytes (-1: unchanged). A write beyond it
    // fails as on a full disk (SIGXFSZ is ignored for the run).
    int64_t fileSize = -1;
    // The run's standard error when >= 0 (a terminal, for instance) instead
    // of the captured file; the outcome's err is then empty.
    int stderrFd = -1;
    // The setup's own command-line arguments.
    std::vector<std::string> arguments = {};
};

class SetupProcess : private TNoCopy {
public:
    SetupProcess(const SetupSandbox& sandbox, const std::string& setupPath, const EnvChanges& env = {},
                 const RunLimits& limits = {});
    ~SetupProcess();  // kills a run that was not waited for

    pid_t Pid() const { return pid_; }
    // Waits for the end; after timeoutSeconds the run is killed and
    // reported as timed out.
    SetupOutcome Wait(int timeoutSeconds = 60);

private:
    const SetupSandbox& sandbox_;
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

SetupOutcome RunSetup(const SetupSandbox& sandbox, const std::string& setupPath, const EnvChanges& env = {},
                      const RunLimits& limits = {});

// A stand-in engine (a shell script) that records, into $E2E_RECORD: argc,
// argv0, argv1, cwd, the hand-off file's bytes (handoff), the work
// directory's listing (listing, one name a line, sorted), its mode
// (workmode, octal) and a copy of every file in it (work/); it prints
// "engine output" on standard output. Then it runs extra and exits with
// exitCode.
std::string RecordingEngine(const std::string& extra = "", int exitCode = 0);

// The block a setup carries behind the stub: marker, the two lengths
// (little-endian), archive, payload, written here independently of the
// packing tools.
std::vector<uint8_t> SetupBlock(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& payload);
std::vector<uint8_t> SetupBlock(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& payload,
                                int32_t archiveLength, int32_t payloadLength);

// Writes an executable file.
void WriteExecutable(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace testing_support
