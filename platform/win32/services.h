// The Win32 implementations of the bootstrapper's system services
// (platform/temp_files.h, profile_writer.h, process.h, session.h).
#pragma once

#include <functional>
#include <utility>

#include "platform/process.h"
#include "platform/profile_writer.h"
#include "platform/session.h"
#include "platform/temp_files.h"

namespace platform::win32 {

// GetTempPath; private directories "setup32-<16 random hex digits>" made by
// CreateDirectory with a DACL that grants the current user alone, not
// inherited from the parent, and held open without FILE_SHARE_DELETE for
// the run's life; files named as GetTempFileName names them, made with
// CREATE_NEW. Each new directory's run removes the directories this user's
// killed runs left beside it (none holds them).
class TWin32TempFiles : public TTempFiles {
public:
    std::string TempDirectory() override;
    std::string MakePrivateDirectory(const std::string& parent) override;
    void RemoveDirectoryTree(const std::string& directory) noexcept override;
    std::string UniqueFileName(const std::string& directory, const std::string& prefix) override;
};

// WritePrivateProfileString, then a flush of the system's profile cache.
class TWin32ProfileWriter : public TProfileWriter {
public:
    bool WriteString(const std::string& fileName, const std::string& section, const std::string& key,
                     const std::string& value) override;
};

// ShellExecuteEx (verb, file, parameters as they stand, directory, show
// command, SEE_MASK_NOCLOSEPROCESS); the shell reports a failed start itself.
// onStarted is called once a start has succeeded: from then on a close
// request no longer cancels the setup.
class TWin32ProcessStarter : public TProcessStarter {
public:
    // beforeStart runs first and may raise to start nothing; onStarted runs
    // once the program runs.
    explicit TWin32ProcessStarter(std::function<void()> onStarted = {}, std::function<void()> beforeStart = {})
        : onStarted_(std::move(onStarted)), beforeStart_(std::move(beforeStart)) {}
    std::unique_ptr<TProcess> Start(const TStartRequest& request) override;

private:
    std::function<void()> onStarted_;
    std::function<void()> beforeStart_;
};

// Names the environment variable that tests set to a file path: the request
// to end the session is then appended to that file as a line ("LogOff" or
// "Reboot") and the session is left alone. Never set outside tests.
constexpr wchar_t kSessionRecordVariable[] = L"SETUP32_TEST_SESSION_RECORD";

// LogOff: ExitWindowsEx(EWX_LOGOFF); Reboot: the shutdown privilege, then
// ExitWindowsEx(EWX_REBOOT). Outcome not checked.
class TWin32SessionControl : public TSessionControl {
public:
    void EndSession(TSessionEnd kind) override;
};

}  // namespace platform::win32
