#include "app/win32/setup_window.h"

#include <commctrl.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace setup_window {
namespace {

constexpr char kApplicationClass[] = "Setup32Application";
constexpr char kFormClass[] = "Setup32Form";
constexpr int kLabelId = 1;
constexpr int kProgressId = 2;

// The common controls library is not one of the DLLs Windows always takes
// from its own directory, so a static import would be looked for beside the
// setup first. Load it by its full system path instead.
void InitProgressControl() {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    constexpr char kName[] = "\\comctl32.dll";
    if (length == 0 || length + sizeof kName > MAX_PATH)
        throw std::runtime_error("Cannot find the system directory");
    lstrcatA(path, kName);
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) throw std::runtime_error(std::string("Cannot load ") + path);
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (init == nullptr || !init(&controls))
        throw std::runtime_error("Cannot initialise the progress bar control");
    // The library stays loaded: the progress bar's window class lives in it.
}

void RegisterClassOnce(const WNDCLASSA& windowClass) {
    if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(std::string("Cannot register window class ") +
                                 windowClass.lpszClassName);
}

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Clicking the taskbar entry activates the owner; hand that on to the form.
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
        HWND popup = GetLastActivePopup(window);
        if (popup != window && IsWindowVisible(popup)) {
            SetActiveWindow(popup);
            return 0;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// --- Application ---------------------------------------------------------------

Application::Application(HINSTANCE instance, const char* title)
    : instance_(instance), title_(title) {
    InitProgressControl();

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ApplicationProc;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.lpszClassName = kApplicationClass;
    RegisterClassOnce(windowClass);

    // A popup of no size in the middle of the screen: it owns the form and
    // stands for the application in the taskbar.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    handle_ = CreateWindowExA(0, kApplicationClass, title_.c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS, x, y, 0, 0,
                              nullptr, nullptr, instance_, nullptr);
    if (handle_ == nullptr) throw std::runtime_error("Cannot create the application window");
}

Application::~Application() {
    if (handle_ != nullptr) DestroyWindow(handle_);
}

void Application::ProcessMessages() {
    MSG message;
    while (!terminated_ && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            terminated_ = true;
            exitCode_ = static_cast<int>(message.wParam);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int Application::Run() {
    MSG message;
    while (!terminated_) {
        const BOOL result = GetMessageA(&message, nullptr, 0, 0);
        if (result == 0) {
            terminated_ = true;
            exitCode_ = static_cast<int>(message.wParam);
        } else if (result == -1) {
            terminated_ = true;  // no message queue: nothing more can arrive
        } else {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return exitCode_;
}

void Application::Terminate(int exitCode) { PostQuitMessage(exitCode); }

void Application::ShowError(const std::string& message) {
    HWND owner = GetActiveWindow();
    if (owner == nullptr) owner = mainForm_ != nullptr ? mainForm_ : handle_;
    MessageBoxA(owner, message.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    SetWindowTextA(handle_, title_.c_str());
}

void Application::ShowOwner(bool visible) {
    ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
}

// --- SetupForm -----------------------------------------------------------------

SetupForm::SetupForm(Application& application, FormEvents events, FormLayout layout)
    : application_(application), events_(std::move(events)), layout_(std::move(layout)) {}

SetupForm::~SetupForm() {
    if (handle_ != nullptr) {
        // Leaving without Close: detach, so that the window's destruction
        // neither calls back into this object nor ends the message loop.
        SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
        if (application_.MainForm() == handle_) application_.SetMainForm(nullptr);
        DestroyWindow(handle_);
    }
    if (font_ != nullptr) DeleteObject(font_);
}

void SetupForm::Create() {
    if (handle_ != nullptr) return;

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = application_.Instance();
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFormClass;
    RegisterClassOnce(windowClass);

    HDC screen = GetDC(nullptr);
    dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = kDesignDpi;

    // 8 points in the screen's pixels: -11 at 96 dpi.
    font_ = CreateFontA(Scale(layout_.FontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, layout_.FontFace.c_str());

    RECT frame{0, 0, Scale(layout_.ClientWidth), Scale(layout_.ClientHeight)};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    // WM_CREATE (below) makes the children and posts WM_STARTSETUP.
    handle_ = CreateWindowExA(kFormExStyle, kFormClass, layout_.Caption.c_str(), kFormStyle, left, top,
                              width, height, application_.Handle(), nullptr,
                              application_.Instance(), this);
    if (handle_ == nullptr) throw std::runtime_error("Cannot create the setup window");
    application_.SetMainForm(handle_);
}

void SetupForm::CreateChildren() {
    const HINSTANCE instance = application_.Instance();
    const Box& labelBox = layout_.Label;
    const Box& progressBox = layout_.Progress;
    label_ = CreateWindowExA(0, "STATIC", layout_.LabelText.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT,
                             Scale(labelBox.left), Scale(labelBox.top),
                             Scale(labelBox.width), Scale(labelBox.height), handle_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), instance,
                             nullptr);
    progress_ = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE,
                                Scale(progressBox.left), Scale(progressBox.top),
                                Scale(progressBox.width), Scale(progressBox.height), handle_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressId)),
                                instance, nullptr);
    if (font_ != nullptr) {
        SendMessageA(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        SendMessageA(progress_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    SetRange(layout_.ProgressMin, layout_.ProgressMax);
    SetPosition(layout_.ProgressPosition);
}

void SetupForm::Show() {
    if (handle_ == nullptr) return;
    application_.ShowOwner(true);
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
}

void SetupForm::Hide() {
    if (handle_ == nullptr) return;
    ShowWindow(handle_, SW_HIDE);
    application_.ShowOwner(false);
}

void SetupForm::Close() {
    if (handle_ != nullptr) DestroyWindow(handle_);
}

void SetupForm::SetLabel(const std::string& text) {
    if (label_ != nullptr) SetWindowTextA(label_, text.c_str());
}

void SetupForm::SetRange(int32_t minimum, int32_t maximum) {
    if (progress_ != nullptr)
        SendMessageA(progress_, PBM_SETRANGE32, static_cast<WPARAM>(minimum),
                     static_cast<LPARAM>(maximum));
}

void SetupForm::SetPosition(int32_t position) {
    if (progress_ != nullptr) SendMessageA(progress_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int32_t SetupForm::Position() const {
    return progress_ != nullptr ? static_cast<int32_t>(SendMessageA(progress_, PBM_GETPOS, 0, 0))
                                : 0;
}

int32_t SetupForm::Maximum() const {
    return progress_ != nullptr
               ? static_cast<int32_t>(SendMessageA(progress_, PBM_GETRANGE, FALSE, 0))
               : 0;
}

int SetupForm::ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    return MessageBoxA(handle_, text.c_str(), caption.c_str(), flags);
}

LRESULT CALLBACK SetupForm::WindowProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* form = static_cast<SetupForm*>(create->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<SetupForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return form->OnMessage(message, wParam, lParam);
}

LRESULT SetupForm::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER && message <= 0x7FFF && events_.OnUserMessage) {
        events_.OnUserMessage(message, wParam, lParam);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        CreateChildren();
        // Start the setup from the message loop, once the window is shown.
        if (!events_.OnUserMessage) PostMessageA(handle_, WM_STARTSETUP, 0, 0);
        return 0;
    case WM_STARTSETUP:
        if (events_.OnStartSetup) {
            // No exception may cross the system's dispatch: what escapes the
            // setup goes to the application's error box, as an unhandled
            // error of the application would.
            try {
                events_.OnStartSetup();
            } catch (const std::exception& error) {
                application_.ShowError(error.what());
            } catch (...) {
                application_.ShowError("Unknown error");
            }
        }
        return 0;
    case WM_DESTROY: {
        const bool mainForm = application_.MainForm() == handle_;
        application_.ShowOwner(false);
        if (mainForm) {
            application_.SetMainForm(nullptr);
            PostQuitMessage(0);
        }
        return 0;
    }
    case WM_NCDESTROY: {
        HWND window = handle_;
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        handle_ = label_ = progress_ = nullptr;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    default:
        return DefWindowProcA(handle_, message, wParam, lParam);
    }
}

}  // namespace setup_window
