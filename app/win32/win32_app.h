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
    void SetProgressMax(int32_t max) override;
    int32_t ProgressMax() const override { return max_; }
    void SetProgressPosition(int32_t position) override;
    int32_t ProgressPosition() const override { return position_; }

    setup_window::SetupForm& Form() { return form_; }

private:
    TWin32Application& app_;
    setup_window::SetupForm form_;
    int32_t max_, position_;
};

class TWin32Application : public platform::TApplication {
public:
    explicit TWin32Application(HINSTANCE instance);

    void SetTitle(const std::string& title) override { app_.SetTitle(title); }
    const std::string& Title() const override { return app_.Title(); }
    std::unique_ptr<platform::TFormWindow> CreateForm(const platform::TFormResource& resource,
                                                      platform::IMessageHandler& handler) override;
    // 0 after a normal end, 1 after Terminate, 2 after an error was handled.
    int Run() override;
    void SetExitCode(int32_t code) override { exitCode_ = code; }
    void ProcessMessages() override { app_.ProcessMessages(); }
    void Terminate() override;
    std::string ExeName() const override;
    void HandleException(const std::exception& error) noexcept override;
    void MessageBox(platform::TFormWindow* owner, const std::string& text, const std::string& caption,
                    uint32_t flags) override;

    setup_window::Application& Native() { return app_; }
    void FormGone(TWin32Form* form);

private:
    setup_window::Application app_;
    TWin32Form* mainForm_ = nullptr;
    bool terminated_ = false;
    bool errorHandled_ = false;
    int32_t exitCode_ = 0;
};

}  // namespace setup::win32
