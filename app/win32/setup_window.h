// The setup's one window and the application object around it, in plain
// Win32 ("W" entry points; texts in UTF-8 here): a fixed, centred form with
// a wrapped label and a progress bar, owned by a hidden application window
// whose title names the taskbar entry and captions the default error box.
// What the form shows (caption, sizes, texts) is Form1's resource, which the
// core defines (app/setup_unit.h); messages from WM_USER on go to the core's
// handler, which posts and runs the setup's start message.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/app_window.h"

namespace setup_window {

// The form's geometry (platform::TFormResource) is in pixels at 96 dpi,
// scaled to the screen's dpi.
constexpr int kDesignDpi = 96;
// Fixed single border, no system menu, so no minimise, maximise or close.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = 0;

// The application object: title, hidden owner window, message loop.
class Application {
public:
    Application(HINSTANCE instance, const std::string& title);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    HINSTANCE Instance() const { return instance_; }
    // The window that owns the form; its title is the application title.
    HWND Handle() const { return handle_; }
    const std::string& Title() const { return title_; }
    // Renames the taskbar entry and the default error box's caption.
    void SetTitle(const std::string& title);

    // Dispatches every pending message and returns. A quit request met here
    // is kept, so that Run ends at once.
    void ProcessMessages();
    // The message loop; returns the quit code once the main form has closed
    // or Terminate was called.
    int Run();
    void Terminate(int exitCode = 0);
    bool Terminated() const { return terminated_; }

    // The default error box: the message, captioned with the title, error
    // icon, OK; owned by the active window of this thread.
    void ShowError(const std::string& message);

    // The form's window; its destruction ends the message loop.
    void SetMainForm(HWND form) { mainForm_ = form; }
    HWND MainForm() const { return mainForm_; }

    // Shows or hides the owner together with the form, so that the taskbar
    // entry is there exactly while the form is.
    void ShowOwner(bool visible);

private:
    HINSTANCE instance_;
    std::string title_;
    HWND handle_ = nullptr;
    HWND mainForm_ = nullptr;
    bool terminated_ = false;
    int exitCode_ = 0;
};

struct FormEvents {
    // Every message from WM_USER on (the start message among them). Must
    // not throw.
    std::function<void(UINT, WPARAM, LPARAM)> OnUserMessage;
    // A request to close the form (Alt+F4, WM_CLOSE): the form stays, this
    // decides what follows. Empty: the form is destroyed. Must not throw.
    std::function<void()> OnCloseRequest;
    // The session is about to end (WM_QUERYENDSESSION, which is answered
    // yes, or WM_ENDSESSION). Must not throw.
    std::function<void()> OnEndSession;
};

// Form1: the wait label and the progress bar.
class SetupForm {
public:
    SetupForm(Application& application, FormEvents events, platform::TFormResource layout);
    ~SetupForm();
    SetupForm(const SetupForm&) = delete;
    SetupForm& operator=(const SetupForm&) = delete;

    // Creates the window hidden, centred on the screen. Raises Exception
    // (platform/exceptions.h) when Windows refuses.
    void Create();
    void Show();
    void Hide();
    // Destroys the window; closing the main form ends the message loop.
    void Close();

    void SetLabel(const std::string& text);
    // The bar's 32-bit range and position.
    void SetRange(int32_t minimum, int32_t maximum);
    void SetPosition(int32_t position);
    // While held, the bar takes ranges and positions without drawing them;
    // let go, it is drawn at the next turn of the message loop.
    void HoldBarDrawing(bool hold);
    int32_t Position() const;
    int32_t Maximum() const;
    // The width in pixels of the bar's inside, where it draws its fill.
    int BarWidth() const;

    // A message box owned by the form (MB_* flags); returns the button.
    int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags);

    // The dpi the form was laid out for, and a length scaled to it.
    int Dpi() const { return dpi_; }
    int Scale(int pixelsAt96) const { return MulDiv(pixelsAt96, dpi_, kDesignDpi); }

    HWND Handle() const { return handle_; }
    HWND LabelHandle() const { return label_; }
    HWND ProgressHandle() const { return progress_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateChildren();

    Application& application_;
    FormEvents events_;
    platform::TFormResource layout_;
    HWND handle_ = nullptr;
    HWND label_ = nullptr;
    HWND progress_ = nullptr;
    HFONT font_ = nullptr;
    int dpi_ = kDesignDpi;
};

// Message boxes and window texts: the system's wide calls over UTF-8.
int MessageBoxUtf8(HWND owner, const std::string& text, const std::string& caption, UINT flags);

}  // namespace setup_window
