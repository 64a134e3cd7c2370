// What passes between the bootstrapper and the installer engine: the
// hand-off file, the engine's start and the wait for its end, and what the
// script's restart flag asks of the session afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/payload.h"
#include "platform/app_window.h"
#include "platform/process.h"
#include "platform/profile_writer.h"
#include "platform/session.h"

namespace bootstrap {

// Raised when a key of the hand-off file cannot be written; the system's
// reason, when it gave one, follows the path.
class EHandOffWrite : public EInOutError {
public:
    explicit EHandOffWrite(const std::string& path, const TSystemError& error = {})
        : EInOutError(error, "Unable to write to " + path + (error.Code != 0 ? ": " + error.Reason : std::string())) {}
};

// Writes section Params of the hand-off file: Start, Size, Source, ReadMe,
// Temp, in this order, one write per key. Paths are written in the
// system's own form, which is what the engine opens.
void WriteHandOffFile(platform::TProfileWriter& profile, const std::string& handOffPath,
                      const setup_format::TPayloadInfo& info, const std::string& exePath,
                      const std::string& readMePath, const std::string& stagingPath);

// Writes section Arguments of the hand-off file: Count, then one key per
// argument ("1", "2", ...), each encoded by format/handoff_arguments.h.
// Nothing is written for no arguments, so that the file is then the one
// every engine knows. Raises EHandOffWrite as WriteHandOffFile does.
void WriteHandOffArguments(platform::TProfileWriter& profile, const std::string& handOffPath,
                           const std::vector<std::string>& arguments);

// Raised, before anything is made, for a path the hand-off file cannot
// carry: an INI value ends at the line break, so the engine would read
// another path.
class EHandOffPath : public Exception {
public:
    using Exception::Exception;
};

// Refuses (EHandOffPath) a path that holds a line break; what names the
// path in the message ("The setup's path").
void CheckHandOffPath(const std::string& what, const std::string& path);

// Status of a setup whose engine could not be started (the shells' "found
// but cannot be run"). The session is then left alone.
constexpr int32_t kEngineNotStarted = 126;

struct TEngineRun {
    bool Started = false;   // false: the engine could not be started
    int32_t ExitCode = -1;  // its exit code; -1 when none could be had
};

// Starts file with parameters as its only argument and waits for it in
// 100 ms waits, with a turn of the message loop after each wait that timed
// out. Gives whether it started and its exit code.
TEngineRun RunAndWait(platform::TProcessStarter& starter, platform::TApplication& app,
                      const std::string& file, const std::string& parameters, int showCmd);

// The session end for the script's restart value: nothing for 0, the end
// of the user's session for 1, a reboot for any other value.
void EndSessionFor(platform::TSessionControl& session, int32_t restartValue);

}  // namespace bootstrap
