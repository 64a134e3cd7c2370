// The POSIX implementations of the bootstrapper's system services
// (platform/temp_files.h, profile_writer.h, process.h, session.h).
#pragma once

#include <functional>
#include <string>

#include "platform/process.h"
#include "platform/profile_writer.h"
#include "platform/session.h"
#include "platform/temp_files.h"

namespace platform::posix {

// Tells the user one line on standard error (the application writes it
// under its title, clearing its window first). The default writes the
// line as it stands.
using TNotice = std::function<void(const std::string& line)>;
TNotice PlainNotice();

// $TMPDIR (or /tmp), made absolute; private directories "setup32-XXXXXX"
// (mode 0700, held open and locked for the run's life: work_directory.h);
// files "<prefix><hex>.tmp" made O_EXCL. Where the chosen directory is not
// safe (others may change it without the sticky bit, itself or a directory
// on the way to it, or it belongs to another user) or its file system does
// not let programs run (mounted noexec, or a start refused there), the
// private directory goes to the next place of the user's own that is safe
// and does: $XDG_RUNTIME_DIR, then $HOME/.cache; the notice says where and
// why. Each run removes, where it makes its own, the directories that this
// user's runs which are no longer running left behind.
class TPosixTempFiles : public TTempFiles {
public:
    explicit TPosixTempFiles(TNotice notice = PlainNotice()) : notice_(std::move(notice)) {}
    // Raises Exception for a TMPDIR that no hand-off file can carry (a
    // backslash, which the core's paths take for a separator).
    std::string TempDirectory() override;
    std::string MakePrivateDirectory(const std::string& parent) override;
    void RemoveDirectoryTree(const std::string& directory) noexcept override;
    std::string UniqueFileName(const std::string& directory, const std::string& prefix) override;

private:
    TNotice notice_;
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
    explicit TPosixProcessStarter(TNotice notice = PlainNotice()) : notice_(std::move(notice)) {}
    std::unique_ptr<TProcess> Start(const TStartRequest& request) override;

private:
    TNotice notice_;
};

// LogOff: loginctl terminate-session [$XDG_SESSION_ID]; Reboot: systemctl
// reboot. Both found through PATH and waited for; outcome not checked.
class TPosixSessionControl : public TSessionControl {
public:
    void EndSession(TSessionEnd kind) override;
};

}  // namespace platform::posix
