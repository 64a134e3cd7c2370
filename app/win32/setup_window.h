// The setup's one window and the application object around it, in plain
// Win32 ("A" entry points, 8-bit strings): a fixed, centred form captioned
// "Setup" with a wrapped label and a progress bar, owned by a hidden
// application window whose title names the taskbar entry and captions the
// default error box. The form posts itself WM_STARTSETUP when it is created;
// the bootstrap runs inside that message's dispatch through a callback.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace setup_window {

// Posted by the form to itself on creation; its dispatch starts the setup.
constexpr UINT WM_STARTSETUP = WM_USER + 1234;

constexpr char kApplicationTitle[] = "Veltrane Setup Utility";
constexpr char kFormCaption[] = "Setup";
constexpr char kWaitText[] =
    "Please wait while Veltrane prepares the Veltrane Installation Wizard to "
    "guide you through the rest of the installation process.";

// The form's geometry in pixels at 96 dpi; scaled to the screen's dpi.
struct Box {
    int left, top, width, height;
};
constexpr int kDesignDpi = 96;
constexpr int kClientWidth = 312;
constexpr int kClientHeight = 81;
constexpr Box kLabelBox{8, 6, 304, 41};
constexpr Box kProgressBox{9, 51, 294, 22};
constexpr char kFontFace[] = "MS Sans Serif";
constexpr int kFontPoints = 8;  // height -11 at 96 dpi
constexpr int kFontHeight = -11;  // at 96 dpi: 8 points
// Fixed single border, no system menu, so no minimise, maximise or close.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = 0;

// The application object: title, hidden owner window, message loop.
class Application {
public:
    explicit Application(HINSTANCE instance, const char* title = kApplicationTitle);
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
    // Runs inside the dispatch of WM_STARTSETUP (once, after the window is on
    // screen and the message loop runs). May be empty.
    std::function<void()> OnStartSetup;
    // When set, every message from WM_USER on goes here instead (WM_STARTSETUP
    // included), and the form does not post WM_STARTSETUP itself on creation:
    // its owner does. Must not throw.
    std::function<void(UINT, WPARAM, LPARAM)> OnUserMessage;
};

// What the form shows, in pixels at 96 dpi; by default the setup's form.
struct FormLayout {
    std::string Caption = kFormCaption;
    int ClientWidth = kClientWidth;
    int ClientHeight = kClientHeight;
    std::string FontFace = kFontFace;
    int FontHeight = kFontHeight;
    Box Label = kLabelBox;
    std::string LabelText = kWaitText;
    Box Progress = kProgressBox;
    int32_t ProgressMin = 0;
    int32_t ProgressMax = 100;
    int32_t ProgressPosition = 0;
};

// Form1: the wait label and the progress bar.
class SetupForm {
public:
    SetupForm(Application& application, FormEvents events, FormLayout layout = {});
    ~SetupForm();
    SetupForm(const SetupForm&) = delete;
    SetupForm& operator=(const SetupForm&) = delete;

    // Creates the window hidden, centred on the screen; its creation posts
    // WM_STARTSETUP. Raises std::runtime_error when Windows refuses.
    void Create();
    void Show();
    void Hide();
    // Destroys the window; closing the main form ends the message loop.
    void Close();

    void SetLabel(const std::string& text);
    // The bar's 32-bit range and position.
    void SetRange(int32_t minimum, int32_t maximum);
    void SetPosition(int32_t position);
    int32_t Position() const;
    int32_t Maximum() const;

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
    FormLayout layout_;
    HWND handle_ = nullptr;
    HWND label_ = nullptr;
    HWND progress_ = nullptr;
    HFONT font_ = nullptr;
    int dpi_ = kDesignDpi;
};

}  // namespace setup_window
