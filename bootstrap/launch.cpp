/*
 * Hands a setup over to the engine, waits for it and ends the session if asked. The three
 * functions share no state: each acts through the platform object passed in, and the hand-off file
 * must be written before an engine that reads it is started.
 */
#include "bootstrap/launch.h"

#include "platform/filesys.h"

namespace bootstrap {

void WriteHandOffFile(platform::TProfileWriter& profile, const std::string& handOffPath,
                      const setup_format::TPayloadInfo& info, const std::string& exePath,
                      const std::string& readMePath, const std::string& stagingPath) {
    const std::pair<const char*, std::string> keys[] = {
        {"Start", std::to_string(info.PayloadStart)},
        {"Size", std::to_string(info.PayloadLength)},
        {"Source", platform::NativePath(exePath)},
        {"ReadMe", platform::NativePath(readMePath)},
        {"Temp", platform::NativePath(stagingPath)},
    };
    // The first failed write throws, so the keys before it stay in the file and the later ones are
    // not tried.
    for (const auto& [key, value] : keys)
        if (!profile.WriteString(handOffPath, "Params", key, value)) throw EHandOffWrite(platform::NativePath(handOffPath));
}

int32_t RunAndWait(platform::TProcessStarter& starter, platform::TApplication& app,
                   const std::string& file, const std::string& parameters, int showCmd) {
    platform::TStartRequest request;
    request.Verb = "Open";
    request.File = file;
    request.Parameters = parameters;
    request.ShowCmd = showCmd;
    std::unique_ptr<platform::TProcess> process = starter.Start(request);
    // An engine that itself exits with -1 looks the same to the caller as one that never started.
    if (!process) return -1;
    while (process->Wait(100) == platform::TProcess::TWaitResult::TimedOut) app.ProcessMessages();
    int32_t code;
    return process->ExitCode(code) ? code : -1;
}

void EndSessionFor(platform::TSessionControl& session, int32_t restartValue) {
    if (restartValue == 0) return;
    // Negative values also mean a reboot.
    session.EndSession(restartValue == 1 ? platform::TSessionEnd::LogOff : platform::TSessionEnd::Reboot);
}

}  // namespace bootstrap
