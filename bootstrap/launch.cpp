/*
 * Hands a setup to its engine through a sectioned key-value file, runs the engine while the window
 * stays responsive, and turns a restart value into a session end. Both writers go key by key and
 * throw at the first refused write, so earlier keys may already be in the file. The path check
 * writes nothing and helps only if called before them. No state is kept between calls.
 */
#include "bootstrap/launch.h"

#include "format/handoff_arguments.h"
#include "format/handoff_keys.h"
#include "platform/filesys.h"

namespace bootstrap {

void WriteHandOffFile(platform::TProfileWriter& profile, const std::string& handOffPath,
                      const setup_format::TPayloadInfo& info, const std::string& exePath,
                      const std::string& readMePath, const std::string& stagingPath) {
    using namespace handoff_keys;
    // Indexed by the same constants as kKeys; a key given no value here would be written with an
    // empty string.
    std::string values[kKeyCount];
    values[kStart] = std::to_string(info.PayloadStart);
    values[kSize] = std::to_string(info.PayloadLength);
    values[kSource] = platform::NativePath(exePath);
    values[kReadMe] = platform::NativePath(readMePath);
    values[kTemp] = platform::NativePath(stagingPath);
    for (size_t i = 0; i < kKeyCount; ++i)
        if (!profile.WriteString(handOffPath, kSection, kKeys[i], values[i]))
            throw EHandOffWrite(platform::NativePath(handOffPath), platform::LastSystemError());
}

void WriteHandOffArguments(platform::TProfileWriter& profile, const std::string& handOffPath,
                           const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    using namespace handoff_keys;
    auto write = [&](const std::string& key, const std::string& value) {
        if (!profile.WriteString(handOffPath, kArgumentsSection, key, value))
            throw EHandOffWrite(platform::NativePath(handOffPath), platform::LastSystemError());
    };
    // Two arguments give a count of 2, then keys 1 and 2. The count goes first, so after a failed
    // write it can exceed the keys present.
    write(kArgumentCountKey, std::to_string(arguments.size()));
    for (size_t i = 0; i < arguments.size(); ++i)
        write(std::to_string(i + 1), setup_format::EncodeHandOffArgument(arguments[i]));
}

void CheckHandOffPath(const std::string& what, const std::string& path) {
    if (path.find_first_of("\r\n") == std::string::npos) return;
    std::string shown;
    for (char c : platform::NativePath(path)) shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    throw EHandOffPath(what + " " + shown +
                       " holds a line break, which the installer's hand-off file cannot carry; nothing was done");
}

TEngineRun RunAndWait(platform::TProcessStarter& starter, platform::TApplication& app,
                      const std::string& file, const std::string& parameters, int showCmd) {
    platform::TStartRequest request;
    request.Verb = "Open";
    request.File = file;
    request.Parameters = parameters;
    request.ShowCmd = showCmd;
    TEngineRun run;
    std::unique_ptr<platform::TProcess> process = starter.Start(request);
    if (!process) return run;
    run.Started = true;
    while (process->Wait(100) == platform::TProcess::TWaitResult::TimedOut) app.ProcessMessages();
    // The wait ends on any result but TimedOut, so a code is not assured. Unless ExitCode
    // succeeds, this stays unread and the run reports Started with -1.
    int32_t code;
    if (process->ExitCode(code)) run.ExitCode = code;
    return run;
}

void EndSessionFor(platform::TSessionControl& session, int32_t restartValue) {
    if (restartValue == 0) return;
    // Negative values reboot too: -1 is neither 0 nor 1.
    session.EndSession(restartValue == 1 ? platform::TSessionEnd::LogOff : platform::TSessionEnd::Reboot);
}

}  // namespace bootstrap
