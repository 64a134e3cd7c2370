// What passes between the bootstrapper and the installer engine: the
// hand-off file, the engine's start and the wait for its end, and what the
// script's restart flag asks of the session afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "format/payload.h"
#include "platform/app_window.h"
#include "platform/process.h"
#include "platform/profile_writer.h"
#include "platform/session.h"

namespace bootstrap {

// Raised when a key of the hand-off file cannot be written.
class EHandOffWrite : public Exception {
public:
    explicit EHandOffWrite(const std::string& path) : Exception("Unable to write to " + path) {}
};

// Writes section Params of the hand-off file: Start, Size, Source, ReadMe,
// Temp, in this order, one write per key. Paths are written in the
// system's own form, which is what the engine opens.
void WriteHandOffFile(platform::TProfileWriter& profile, const std::string& handOffPath,
                      const setup_format::TPayloadInfo& info, const std::string& exePath,
                      const std::string& readMePath, const std::string& stagingPath);

// Starts file with parameters as its only argument and waits for it in
// 100 ms waits, with a turn of the message loop after each wait that timed
// out. Returns its exit code, or -1 when it could not be started or its
// exit code cannot be had.
int32_t RunAndWait(platform::TProcessStarter& starter, platform::TApplication& app,
                   const std::string& file, const std::string& parameters, int showCmd);

// The session end for the script's restart value: nothing for 0, the end
// of the user's session for 1, a reboot for any other value.
void EndSessionFor(platform::TSessionControl& session, int32_t restartValue);

}  // namespace bootstrap
