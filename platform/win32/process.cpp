// Starting the engine through the shell and waiting for it.
#include "platform/win32/system.h"

#include <shellapi.h>

#include "platform/filesys.h"
#include "platform/win32/services.h"
#include "platform/win32/text.h"

namespace platform::win32 {

namespace {

// Owns the process handle and closes it once; copying is deleted because two owners would close it
// twice.
class TWin32Process : public TProcess {
public:
    explicit TWin32Process(HANDLE process) : process_(process) {}
    ~TWin32Process() override {
        if (process_ != nullptr) CloseHandle(process_);
    }
    TWin32Process(const TWin32Process&) = delete;
    TWin32Process& operator=(const TWin32Process&) = delete;

    // TimedOut leaves the handle usable, so a caller may wait in short slices and do other work
    // between them. 0 milliseconds only polls.
    TWaitResult Wait(uint32_t milliseconds) override {
        if (process_ == nullptr) return TWaitResult::Failed;  // the shell handed back no process
        switch (WaitForSingleObject(process_, milliseconds)) {
            case WAIT_OBJECT_0:
                return TWaitResult::Ended;
            case WAIT_TIMEOUT:
                return TWaitResult::TimedOut;
            default:
                return TWaitResult::Failed;
        }
    }

    bool ExitCode(int32_t& code) override {
        DWORD value = 0;
        // While the process still runs, the system reports 259 (STILL_ACTIVE) as its code, so ask
        // after Wait has returned Ended. On failure code is left untouched.
        if (process_ == nullptr || !GetExitCodeProcess(process_, &value)) return false;
        code = static_cast<int32_t>(value);
        return true;
    }

private:
    HANDLE process_;
};

}  // namespace

std::unique_ptr<TProcess> TWin32ProcessStarter::Start(const TStartRequest& request) {
    if (beforeStart_) beforeStart_();
    const std::wstring verb = Wide(request.Verb), file = Wide(NativePath(request.File));
    const std::wstring parameters = Wide(request.Parameters), directory = Wide(request.Directory);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();  // as it stands: no quotes added
    info.lpDirectory = directory.c_str();    // empty: the default directory
    info.nShow = request.ShowCmd;
    if (!ShellExecuteExW(&info)) return nullptr;
    if (onStarted_) onStarted_();
    return std::make_unique<TWin32Process>(info.hProcess);
}

}  // namespace platform::win32
