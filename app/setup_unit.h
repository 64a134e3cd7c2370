// Form1, the bootstrapper's one window, and the bootstrap sequence that runs
// inside the dispatch of its private start message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/form1_resource.h"
#include "app/setup_messages.h"
#include "platform/host.h"

namespace setup {

// Posted by FormCreate; its dispatch runs the whole bootstrap.
constexpr uint32_t WM_STARTSETUP = platform::kWmUser + 1234;

class TForm1 : public platform::IMessageHandler {
public:
    // Creates the window from Form1Resource and runs FormCreate.
    explicit TForm1(platform::THost& host);

    // OnCreate: posts WM_STARTSETUP to the form itself, nothing else.
    void FormCreate();
    // The bootstrap sequence; errors leave it for the dispatch to handle.
    void WMStartSetup();
    // OnShowProgress of every extraction: the bar follows the percentage.
    void ShowProgress(int32_t& percentageDone);

    // The form's message dispatch. An error that escapes WMStartSetup goes
    // to the application's default error handler here, and the form is
    // closed so that the program ends; nothing unwinds past this point.
    void HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept override;

    platform::TFormWindow& Window() { return *window_; }

private:
    struct TOutcome {
        bool found = false;          // a whole block was found
        int32_t restartValue = 0;
        bool engineStarted = false;
        int32_t exitCode = 0;        // the setup's exit status after a normal end
    };
    // Steps 1-14: everything that makes files, inside the guards that remove
    // them again on every way out.
    TOutcome RunSequence();

    platform::THost& host_;
    std::unique_ptr<platform::TFormWindow> window_;
};

}  // namespace setup
