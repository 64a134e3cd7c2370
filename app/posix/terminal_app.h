// The application object and the form on a terminal: the window is drawn on
// standard error when that is a terminal (nothing is drawn otherwise), and
// message boxes and the default error handler write "caption: text" lines
// to standard error.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_window.h"

namespace setup::posix {

class TTerminalApplication;

class TTerminalForm : public platform::TFormWindow {
public:
    TTerminalForm(TTerminalApplication& app, const platform::TFormResource& resource,
                  platform::IMessageHandler& handler, bool draw);
    ~TTerminalForm() override;

    void Show() override;
    void Hide() override;
    bool Visible() const override { return visible_; }
    void Close() override;
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void SetProgressMax(int32_t max) override;
    int32_t ProgressMax() const override { return max_; }
    void SetProgressPosition(int32_t position) override;
    int32_t ProgressPosition() const override { return position_; }

    // Draws the window again if anything changed since it was last drawn.
    void Paint();
    // Removes what the window drew, leaving the cursor where it began.
    void Erase();
    bool Closed() const { return closed_; }

private:
    TTerminalApplication& app_;
    platform::IMessageHandler& handler_;
    std::string caption_;
    std::vector<std::string> labelLines_;
    int barColumns_;
    bool draw_;
    bool visible_ = false;
    bool closed_ = false;
    bool dirty_ = true;
    int drawnLines_ = 0;
    std::vector<std::string> drawn_;
    int32_t max_, position_;
};

class TTerminalApplication : public platform::TApplication {
public:
    TTerminalApplication();
    ~TTerminalApplication() override;

    void SetTitle(const std::string& title) override { title_ = title; }
    const std::string& Title() const override { return title_; }
    std::unique_ptr<platform::TFormWindow> CreateForm(const platform::TFormResource& resource,
                                                      platform::IMessageHandler& handler) override;
    // 0 normal end, 1 after Terminate, 2 after an error was handled.
    int Run() override;
    void ProcessMessages() override;
    void Terminate() override { terminated_ = true; }
    std::string ExeName() const override;
    void HandleException(const std::exception& error) noexcept override;
    void MessageBox(platform::TFormWindow* owner, const std::string& text, const std::string& caption,
                    uint32_t flags) override;

    // Used by the forms.
    void Post(TTerminalForm* form, platform::IMessageHandler& handler, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void FormGone(TTerminalForm* form);

private:
    struct TMessage {
        TTerminalForm* form;
        platform::IMessageHandler* handler;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    void DispatchOne();
    void WriteLine(const std::string& line);

    std::string title_;
    std::deque<TMessage> queue_;
    TTerminalForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool errorHandled_ = false;
    bool draw_;
};

}  // namespace setup::posix
