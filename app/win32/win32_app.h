// The application object and the form of the seam (platform/app_window.h)
// on Win32, over the setup window module (setup_window.h).
#pragma once

#include <windows.h>
// The seam's own member names, not the system's "A"/"W" macros.
#undef PostMessage
#undef MessageBox

#include <memory>
#include <string>

#include "app/win32/setup_window.h"
#include "platform/app_window.h"

namespace setup::win32 {

class TWin32Application;

class TWin32Form : public platform::TFormWindow {
public:
    TWin32Form(TWin32Application& app, const platform::TFormResource& resource,
               platform::IMessageHandler& handler);
    ~TWin32Form() override;

    void Show() override;
    void Hide() override;
    bool Visible() const override;
    void Close() override;
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    setup_window::SetupForm& Form() { return form_; }

    // Tells the control of a position set since the last turn of the loop,
    // when its fill has changed by a whole pixel.
    void ShowPendingPosition();

private:
    // The control repaints at once whenever it is told of a position (about
    // a millisecond under 64-bit Wine, several under 32-bit Wine, whose
    // themes stretch their bitmaps with x87 arithmetic), and the seal check
    // and staging report every 32,000-byte chunk: a new position reaches it
    // at the next turn of the loop (at most one per 100 ms), and only when
    // its fill changes by a whole pixel. A new range reaches it at once,
    // with the position.
    void UpdateBar(bool always);
    void BarChanged(bool range, int32_t) override;

    TWin32Application& app_;
    setup_window::SetupForm form_;
    int filled_ = -1;       // pixels of fill the control was last told of
    bool pending_ = false;  // a position it was not told of yet
};

// The exit status of a setup cancelled before its engine started: a close
// request or the end of the session (ERROR_INSTALL_USEREXIT).
constexpr int kCancelledExitStatus = 1602;

class TWin32Application : public platform::TApplication {
public:
    explicit TWin32Application(HINSTANCE instance);

    void SetTitle(const std::string& title) override { app_.SetTitle(title); }
    const std::string& Title() const override { return app_.Title(); }
    std::unique_ptr<platform::TFormWindow> CreateForm(const platform::TFormResource& resource,
                                                      platform::IMessageHandler& handler) override;
    // 0 after a normal end, 1 after Terminate, 2 after an error was handled,
    // kCancelledExitStatus after a cancel.
    int Run() override;
    // At most one turn of the loop per 100 ms, the first 100 ms after the
    // first call (the window was drawn just before the work began). Raises
    // EStopRequested(kCancelledExitStatus) when a close request or the end
    // of the session came before the engine started.
    void ProcessMessages() override;
    void SetExitCode(int32_t code) override { exitCode_ = code; }
    void Terminate() override;
    std::string ExeName() const override;
    // The system's own split of the command line (CommandLineToArgvW).
    std::vector<std::string> Arguments() const override;
    void HandleException(const std::exception& error) noexcept override;
    void MessageBox(platform::TFormWindow* owner, const std::string& text, const std::string& caption,
                    uint32_t flags) override;

    setup_window::Application& Native() { return app_; }
    void FormGone(TWin32Form* form);

    // A close request or the session's end: the setup stops at the next
    // turn of the message loop, unless its engine has started.
    void RequestStop() { stopRequested_ = true; }
    // One turn of the loop whatever the time since the last: a close request
    // that came before the engine's start still cancels the setup (raises
    // EStopRequested), however short the time since the last turn.
    void TurnBeforeEngine();
    // From here on nothing cancels the setup: it waits for its engine.
    void EngineStarted() { engineStarted_ = true; }

private:
    // Paints the bar's pending position, dispatches what is pending, raises
    // a pending stop.
    void Turn();

    setup_window::Application app_;
    TWin32Form* mainForm_ = nullptr;
    bool terminated_ = false;
    bool errorHandled_ = false;
    static constexpr DWORD kTurnIntervalMs = 100;
    bool turned_ = false;
    DWORD lastTurn_ = 0;
    bool stopRequested_ = false;
    bool engineStarted_ = false;
    bool cancelled_ = false;
    int32_t exitCode_ = 0;
};

}  // namespace setup::win32
