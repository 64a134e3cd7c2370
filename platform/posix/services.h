// The POSIX implementations of the bootstrapper's system services
// (platform/temp_files.h, profile_writer.h, process.h, session.h).
#pragma once

#include "platform/process.h"
#include "platform/profile_writer.h"
#include "platform/session.h"
#include "platform/temp_files.h"

namespace platform::posix {

// $TMPDIR (or /tmp); private directories made with mkdtemp
// ("setup32-XXXXXX", mode 0700); files "<prefix><hex>.tmp" made O_EXCL.
class TPosixTempFiles : public TTempFiles {
public:
    std::string TempDirectory() override;
    std::string MakePrivateDirectory(const std::string& parent) override;
    void RemoveDirectoryTree(const std::string& directory) noexcept override;
    std::string UniqueFileName(const std::string& directory, const std::string& prefix) override;
};

// Writes INI files in the bytes Windows' profile writer produces.
class TPosixProfileWriter : public TProfileWriter {
public:
    bool WriteString(const std::string& fileName, const std::string& section, const std::string& key,
                     const std::string& value) override;
};

// Executes the program directly (no shell) with the parameters as its one
// argument; a program that cannot start is reported on standard error.
class TPosixProcessStarter : public TProcessStarter {
public:
    std::unique_ptr<TProcess> Start(const TStartRequest& request) override;
};

// LogOff: loginctl terminate-session [$XDG_SESSION_ID]; Reboot: systemctl
// reboot. Both found through PATH and waited for; outcome not checked.
class TPosixSessionControl : public TSessionControl {
public:
    void EndSession(TSessionEnd kind) override;
};

}  // namespace platform::posix
