// The application object and the form on a terminal: the window is drawn on
// standard error when that is a terminal that takes cursor movements
// (nothing is drawn otherwise, nor on TERM=dumb), narrowed to fit the
// terminal's width; message boxes and the default error handler write
// "caption: text" lines to standard error. Started from a desktop, with no
// terminal on standard error, a run that fails also shows what it wrote
// with the desktop's dialog program and writes it to the system log
// (ReportIfFailed).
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

    // Draws the window again if anything changed since it was last drawn.
    void Paint();
    // Removes what the window drew, leaving the cursor where it began.
    void Erase();
    bool Closed() const { return closed_; }

protected:
    void BarChanged(bool, int32_t) override { dirty_ = true; }

private:
    TTerminalApplication& app_;
    platform::IMessageHandler& handler_;
    // The lines of the window for a terminal of the given width (0: not
    // known); none when it is too narrow to hold one.
    std::vector<std::string> Layout(int width) const;

    std::string caption_;
    std::string label_;
    int labelColumns_;
    int barColumns_;
    bool draw_;
    bool visible_ = false;
    bool closed_ = false;
    bool dirty_ = true;
    int drawnLines_ = 0;
    std::vector<std::string> drawn_;
};

class TTerminalApplication : public platform::TApplication {
public:
    // argv0: how the program was started, the last resort for finding its
    // own file; arguments: the ones after it.
    explicit TTerminalApplication(std::string argv0 = {}, std::vector<std::string> arguments = {});
    ~TTerminalApplication() override;

    void SetTitle(const std::string& title) override { title_ = title; }
    const std::string& Title() const override { return title_; }
    std::unique_ptr<platform::TFormWindow> CreateForm(const platform::TFormResource& resource,
                                                      platform::IMessageHandler& handler) override;
    // The exit code set (0 if none) after a normal end, 1 after Terminate,
    // 2 after an error was handled.
    int Run() override;
    void SetExitCode(int32_t code) override { exitCode_ = code; }
    void ProcessMessages() override;
    void Terminate() override { terminated_ = true; }
    // Raises Exception when the file cannot be found (no /proc, and neither
    // the start path nor argv0 leads to it) or its path holds a backslash
    // (which the core's paths take for a separator).
    std::string ExeName() const override;
    std::vector<std::string> Arguments() const override { return arguments_; }
    // Shows the message with the native paths and the system's reason the
    // error carries.
    void HandleException(const std::exception& error) noexcept override;
    // One line on standard error under the title (what the platform tells
    // the user on its own: an engine that cannot start, where the work
    // directory went).
    void Notice(const std::string& text);
    void MessageBox(platform::TFormWindow* owner, const std::string& text, const std::string& caption,
                    uint32_t flags) override;
    // Without a terminal on standard error, and when the run ends with a
    // status other than 0: shows every line written (the failure, and the
    // notices that led to it) in one dialog, and logs them. A run that
    // succeeds, or wrote nothing, stays quiet.
    void ReportIfFailed(int status);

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
    // Writes "caption: text", and keeps it for ReportIfFailed.
    void Tell(const std::string& caption, const std::string& text);

    std::string title_;
    std::string argv0_;
    std::vector<std::string> arguments_;
    std::deque<TMessage> queue_;
    TTerminalForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool errorHandled_ = false;
    int32_t exitCode_ = 0;
    bool draw_;
    bool terminal_;
    std::string told_;  // the lines kept for ReportIfFailed, each ended by '\n'
};

}  // namespace setup::posix
