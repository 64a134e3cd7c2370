// The seam for ending the user's session (ExitWindowsEx; loginctl and
// systemctl on Linux).
#pragma once

namespace platform {

enum class TSessionEnd {
    LogOff,  // end the user's session (Windows: EWX_LOGOFF)
    Reboot,  // restart the machine
};

class TSessionControl {
public:
    virtual ~TSessionControl() = default;

    // Asks the system to end the session as kind says and returns; the
    // outcome is not checked. Raises EStopRequested, doing nothing, when the
    // system has asked the program to stop.
    virtual void EndSession(TSessionEnd kind) = 0;
};

}  // namespace platform
