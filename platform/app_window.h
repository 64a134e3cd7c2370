// The seam between the bootstrapper's core and the windowing system: the
// application object, the one form with its label and progress bar, and the
// message box. The core (app/, bootstrap/) calls only what is declared here;
// each system implements it once (app/posix/: a terminal window; app/win32/:
// CreateWindow, a PeekMessage loop). Paths are in the core's form ('\').
//
// Threads: everything here is called on one thread, the one that runs the
// message loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// First number of the private message range (Windows' WM_USER).
constexpr uint32_t kWmUser = 0x0400;

// A raised stop: the system or the user asked the program to end (a signal,
// the window closed, the end of the session). Seam calls that pump messages
// or wait may raise it; the core lets it escape like any error, so its
// guards clean up, and the default error handler receives it.
class EStopRequested : public std::exception {
public:
    explicit EStopRequested(int reason) : Reason(reason) {}
    const char* what() const noexcept override { return "Stopped by the system"; }
    int Reason;  // the system's own code (the signal number on POSIX, 1602 on Windows)
};

// Receives the messages posted to a form. Implemented by the core's form.
// HandleMessage never throws: the core catches every error at this point,
// so none unwinds through a window procedure or the message loop.
class IMessageHandler {
public:
    virtual void HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept = 0;

protected:
    ~IMessageHandler() = default;
};

struct TControlRect {
    int Left, Top, Width, Height;
};

// What a form resource gives: fixed single border, no system menu and no
// border icons, centred on the screen. Sizes in pixels at 96 pixels per
// inch; FontHeight is negative for a character height in pixels.
struct TFormResource {
    std::string Caption;
    int ClientWidth, ClientHeight;
    std::string FontName;
    int FontHeight;
    TControlRect Label;
    std::string LabelCaption;  // word-wrapped to the label's width
    TControlRect ProgressBar;
    int32_t ProgressMin, ProgressMax, ProgressPosition;
};

// Icons and buttons of MessageBox; values as Windows' MB_ flags.
constexpr uint32_t kMbOk = 0x00000000;
constexpr uint32_t kMbIconError = 0x00000010;

// The window behind a form. Made by TApplication::CreateForm.
class TFormWindow {
public:
    virtual ~TFormWindow() = default;

    // Makes the window visible / invisible. Hiding removes what the window
    // drew (the terminal window clears its lines).
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool Visible() const = 0;
    // Closes the window. Closing the main form ends the message loop
    // (TApplication::Run returns once the current dispatch is over).
    virtual void Close() = 0;

    // Queues a message for this window (PostMessage); the message loop
    // hands it to the form's IMessageHandler later, never from inside this
    // call. Raises Exception when the message cannot be queued.
    virtual void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

    // The progress bar: a 32-bit range from 0 to Max. The control holds its
    // position within 0..Max: a position set beyond Max shows, and reads
    // back, as Max, and lowering Max pulls the position down with it.
    // Setting does not repaint at once; the next pump (ProcessMessages, a
    // turn of the loop) does. The rule lives here, once; each window only
    // shows the result (BarChanged).
    void SetProgressMax(int32_t max) {
        barMax_ = max;
        barPosition_ = std::min(barPosition_, barMax_);
        BarChanged(true, max);
    }
    int32_t ProgressMax() const { return barMax_; }
    void SetProgressPosition(int32_t position) {
        barPosition_ = std::clamp(position, std::min(0, barMax_), barMax_);
        BarChanged(false, position);
    }
    int32_t ProgressPosition() const { return barPosition_; }

protected:
    // The bar as the form's resource gives it.
    TFormWindow(int32_t max, int32_t position)
        : barMax_(max), barPosition_(std::clamp(position, std::min(0, max), max)) {}
    // Called after the range (range true) or the position changed;
    // requested is the value the caller asked for.
    virtual void BarChanged(bool range, int32_t requested) = 0;

private:
    int32_t barMax_;
    int32_t barPosition_;
};

// The application object: one per process.
class TApplication {
public:
    virtual ~TApplication() = default;

    // Names the taskbar entry and captions the default error box.
    virtual void SetTitle(const std::string& title) = 0;
    virtual const std::string& Title() const = 0;

    // Creates a form's window from its resource, not yet shown; messages
    // posted to it go to handler, which must outlive the window. The first
    // form created is the main form: Run shows it, and closing it ends Run.
    virtual std::unique_ptr<TFormWindow> CreateForm(const TFormResource& resource,
                                                    IMessageHandler& handler) = 0;

    // The message loop: shows the main form, then dispatches posted
    // messages until the main form is closed or Terminate was called.
    // Returns the process's exit status: the code SetExitCode gave (0 if
    // none) after a normal end; non-zero after Terminate or after
    // HandleException (1 and 2).
    virtual int Run() = 0;

    // The exit status Run returns after a normal end (the engine's own
    // exit code, or the code for an engine that could not be started).
    virtual void SetExitCode(int32_t code) = 0;

    // Dispatches every message that is pending now, then repaints; returns
    // when none is left (it never waits for new ones). May raise
    // EStopRequested, but not while a program started through
    // TProcessStarter still runs: on POSIX the stop is passed on to that
    // program and raised by TProcess::Wait once it has ended; on Windows a
    // close request then changes nothing. The Windows layer takes at most
    // one turn per 100 ms and skips calls in between.
    virtual void ProcessMessages() = 0;

    // Asks the loop to end after the current dispatch; the run then counts
    // as failed (the core calls it only after the corrupt-file message).
    virtual void Terminate() = 0;

    // Full path of the running program's own executable file (its module
    // file name), in the core's path form.
    virtual std::string ExeName() const = 0;

    // The program's own command-line arguments after its name, each as it
    // was given (UTF-8 on Windows). setup32 takes none itself: it hands
    // them on to the engine (the hand-off file's [Arguments]).
    virtual std::vector<std::string> Arguments() const { return {}; }

    // The default error handler, for an error that escaped a dispatch:
    // shows the error's message in a box captioned with Title, with an
    // error icon. An EStopRequested is not shown; the process ends by the
    // stop's reason once the loop has ended. Never throws.
    virtual void HandleException(const std::exception& error) noexcept = 0;

    // A modal message box owned by owner (none: no owner); returns when the
    // user has dismissed it. flags: kMbOk | kMbIconError and the like.
    virtual void MessageBox(TFormWindow* owner, const std::string& text, const std::string& caption,
                            uint32_t flags) = 0;
};

}  // namespace platform
