/*
 * Puts up the setup's hidden owner window and its form with label and progress bar, and pumps the
 * thread's messages for both. An Application comes first, since its constructor loads the progress
 * bar's window class; a SetupForm holds a reference to it and must be gone before it. Creating the
 * form runs through WindowProc, which ties the window to its object, into OnMessage, which builds
 * the children and later passes events to the callbacks. Destroying the main form posts a quit
 * message, which ProcessMessages or Run takes up and remembers in the Application.
 */
#include "app/win32/setup_window.h"

#include <commctrl.h>

#include <utility>

#include "platform/exceptions.h"
#include "platform/win32/text.h"

namespace setup_window {
namespace {

using platform::win32::Utf8;
using platform::win32::Wide;

constexpr wchar_t kApplicationClass[] = L"Setup32Application";
constexpr wchar_t kFormClass[] = L"Setup32Form";
constexpr int kLabelId = 1;
constexpr int kProgressId = 2;

// The common controls library is not one of the DLLs Windows always takes
// from its own directory. Asked for by name with the search limited to
// System32, it is found there, or in the side-by-side store when the
// manifest asks for version 6; where the flag is unknown (Windows 7 without
// KB2533623) it is loaded by its full system path.
void InitProgressControl() {
    HMODULE library = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        wchar_t path[MAX_PATH];
        const UINT length = GetSystemDirectoryW(path, MAX_PATH);
        constexpr wchar_t kName[] = L"\\comctl32.dll";
        // On success the length leaves out the terminating null, while the name's count of 14
        // includes its own. A directory of 246 characters just fits (246 + 14 = 260), one of 247
        // is refused. When the buffer is too small the call returns the size it needs, which fails
        // this test as well.
        if (length == 0 || length + sizeof kName / sizeof kName[0] > MAX_PATH)
            throw Exception("Cannot find the system directory");
        lstrcatW(path, kName);
        library = LoadLibraryW(path);
        if (library == nullptr) throw Exception("Cannot load " + Utf8(path));
    }
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // Looked up at run time, so that the program has no static import of the library, which would
    // be loaded before any search limit applies.
    auto init = reinterpret_cast<InitFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (init == nullptr || !init(&controls))
        throw Exception("Cannot initialise the progress bar control");
    // The library stays loaded: the progress bar's window class lives in it.
}

void RegisterClassOnce(const WNDCLASSW& windowClass) {
    // A class lives as long as the process, so a second Application or SetupForm finds it
    // registered already. That counts as success, and the first registration stays in force.
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Exception("Cannot register window class " + Utf8(windowClass.lpszClassName));
}

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Clicking the taskbar entry activates the owner; hand that on to the form.
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
        // Without an owned popup the call returns the window itself, hence the first test below. A
        // hidden form must not be activated, hence the second; both cases take the default
        // handling.
        HWND popup = GetLastActivePopup(window);
        if (popup != window && IsWindowVisible(popup)) {
            SetActiveWindow(popup);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// --- Application ---------------------------------------------------------------

Application::Application(HINSTANCE instance, const std::string& title)
    : instance_(instance), title_(title) {
    // Must come before any form is created: CreateChildren makes a window of the class registered
    // here.
    InitProgressControl();

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ApplicationProc;
    windowClass.hInstance = instance_;
    // The program's own icon (resource 1) names the taskbar entry.
    windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
    if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    windowClass.lpszClassName = kApplicationClass;
    RegisterClassOnce(windowClass);

    // A popup of no size in the middle of the screen: it owns the form and
    // stands for the application in the taskbar.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    handle_ = CreateWindowExW(0, kApplicationClass, Wide(title_).c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS, x, y, 0, 0,
                              nullptr, nullptr, instance_, nullptr);
    if (handle_ == nullptr) throw Exception("Cannot create the application window");
}

Application::~Application() {
    // Windows destroys owned windows along with their owner, so a form still open would go down
    // here too.
    if (handle_ != nullptr) DestroyWindow(handle_);
}

// Once a quit has been met, terminated_ is never reset: later calls return at once and leave
// whatever is queued undispatched.
void Application::ProcessMessages() {
    MSG message;
    while (!terminated_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            terminated_ = true;
            exitCode_ = static_cast<int>(message.wParam);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int Application::Run() {
    MSG message;
    while (!terminated_) {
        const BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0) {
            terminated_ = true;
            // The quit code is the one given to PostQuitMessage: 0 when the main form was
            // destroyed, otherwise the argument of Terminate.
            exitCode_ = static_cast<int>(message.wParam);
        } else if (result == -1) {
            terminated_ = true;  // no message queue: nothing more can arrive
        } else {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return exitCode_;
}

// Only posts the request. Terminated() stays false until one of the two loops above takes the quit
// message from the queue.
void Application::Terminate(int exitCode) { PostQuitMessage(exitCode); }

void Application::ShowError(const std::string& message) {
    HWND owner = GetActiveWindow();
    // With no active window on this thread the box falls back to the main form, then to the owner
    // window, which exists from construction on.
    if (owner == nullptr) owner = mainForm_ != nullptr ? mainForm_ : handle_;
    MessageBoxUtf8(owner, message, title_, MB_OK | MB_ICONERROR);
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    SetWindowTextW(handle_, Wide(title_).c_str());
}

void Application::ShowOwner(bool visible) {
    // Shown without being activated, so that the owner, which has no size, does not take the focus
    // from the form.
    ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
}

// --- SetupForm -----------------------------------------------------------------

SetupForm::SetupForm(Application& application, FormEvents events, platform::TFormResource layout)
    : application_(application), events_(std::move(events)), layout_(std::move(layout)) {}

SetupForm::~SetupForm() {
    if (handle_ != nullptr) {
        // Leaving without Close: detach, so that the window's destruction
        // neither calls back into this object nor ends the message loop.
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        // With the pointer cleared, WM_DESTROY no longer reaches OnMessage, so the main form has
        // to be forgotten here.
        if (application_.MainForm() == handle_) application_.SetMainForm(nullptr);
        DestroyWindow(handle_);
    }
    // Deleted only after the window, because the label and the bar use the font until they are
    // destroyed. After Close it lives on until this point.
    if (font_ != nullptr) DeleteObject(font_);
}

void SetupForm::Create() {
    if (handle_ != nullptr) return;

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = application_.Instance();
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A system colour stands in for a brush in a window class as its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFormClass;
    RegisterClassOnce(windowClass);

    HDC screen = GetDC(nullptr);
    dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = kDesignDpi;

    // The resource's height at 96 dpi is a point size (-11: 8 points); it
    // is kept in points at every dpi (-16 at 144), not scaled as pixels.
    const int points = MulDiv(layout_.FontHeight, 72, kDesignDpi);
    // For -11 the points are -11 * 72 / 96 = -8.25, rounded to -8. At 144 dpi that gives -8 * 144
    // / 72 = -16, where scaling the pixels would give -17. The negative sign asks for a character
    // height rather than a cell height.
    font_ = CreateFontW(MulDiv(points, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(layout_.FontName).c_str());

    // The layout gives the client area. The adjustment adds border and caption around it and moves
    // left and top below zero, so the outer size is taken from differences.
    RECT frame{0, 0, Scale(layout_.ClientWidth), Scale(layout_.ClientHeight)};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    // WM_CREATE (below) makes the children.
    handle_ = CreateWindowExW(kFormExStyle, kFormClass, Wide(layout_.Caption).c_str(), kFormStyle, left, top,
                              width, height, application_.Handle(), nullptr,
                              application_.Instance(), this);
    if (handle_ == nullptr) throw Exception("Cannot create the setup window");
    // Set only after creation has succeeded: a window destroyed while still being created is not
    // the main form and posts no quit.
    application_.SetMainForm(handle_);
}

// Runs inside CreateWindowExW, before Create gets its result. It relies on dpi_ and font_ set
// earlier in Create and on handle_ set at WM_NCCREATE. A child that cannot be made leaves a null
// handle, for which the setters do nothing.
void SetupForm::CreateChildren() {
    const HINSTANCE instance = application_.Instance();
    const platform::TControlRect& labelBox = layout_.Label;
    const platform::TControlRect& progressBox = layout_.ProgressBar;
    label_ = CreateWindowExW(0, L"STATIC", Wide(layout_.LabelCaption).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT,
                             Scale(labelBox.Left), Scale(labelBox.Top),
                             Scale(labelBox.Width), Scale(labelBox.Height), handle_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), instance,
                             nullptr);
    progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE,
                                Scale(progressBox.Left), Scale(progressBox.Top),
                                Scale(progressBox.Width), Scale(progressBox.Height), handle_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressId)),
                                instance, nullptr);
    if (font_ != nullptr) {
        SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        SendMessageW(progress_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    // The range goes first because the control limits a position to its current range. With the
    // default of 0 to 100, a position of 500 would end up as 100.
    SetRange(layout_.ProgressMin, layout_.ProgressMax);
    SetPosition(layout_.ProgressPosition);
}

void SetupForm::Show() {
    if (handle_ == nullptr) return;
    application_.ShowOwner(true);
    ShowWindow(handle_, SW_SHOWNORMAL);
    // Paints the form now instead of at the next turn of the message loop, so it is drawn even if
    // the caller starts long work straight away.
    UpdateWindow(handle_);
}

void SetupForm::Hide() {
    if (handle_ == nullptr) return;
    ShowWindow(handle_, SW_HIDE);
    application_.ShowOwner(false);
}

void SetupForm::Close() {
    // WM_DESTROY and WM_NCDESTROY are handled before this returns, so handle_ is null afterwards
    // and a second Close does nothing. OnCloseRequest is not asked.
    if (handle_ != nullptr) DestroyWindow(handle_);
}

void SetupForm::SetLabel(const std::string& text) {
    if (label_ != nullptr) SetWindowTextW(label_, Wide(text).c_str());
}

void SetupForm::SetRange(int32_t minimum, int32_t maximum) {
    if (progress_ != nullptr)
        SendMessageW(progress_, PBM_SETRANGE32, static_cast<WPARAM>(minimum),
                     static_cast<LPARAM>(maximum));
}

void SetupForm::SetPosition(int32_t position) {
    if (progress_ != nullptr) SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void SetupForm::HoldBarDrawing(bool hold) {
    if (progress_ == nullptr) return;
    SendMessageW(progress_, WM_SETREDRAW, hold ? FALSE : TRUE, 0);
    // Changes made while drawing was off left nothing marked for repainting, so the whole bar is
    // marked, background included, in case the fill has become shorter.
    if (!hold) InvalidateRect(progress_, nullptr, TRUE);
}

int32_t SetupForm::Position() const {
    return progress_ != nullptr ? static_cast<int32_t>(SendMessageW(progress_, PBM_GETPOS, 0, 0))
                                : 0;
}

int32_t SetupForm::Maximum() const {
    return progress_ != nullptr
               ? static_cast<int32_t>(SendMessageW(progress_, PBM_GETRANGE, FALSE, 0))
               : 0;
}

int SetupForm::BarWidth() const {
    RECT inside{};
    if (progress_ == nullptr || !GetClientRect(progress_, &inside)) return 0;
    return inside.right - inside.left;
}

int SetupForm::ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    return MessageBoxUtf8(handle_, text, caption, flags);
}

int MessageBoxUtf8(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
    // The box runs a message loop of its own until it is answered, so the form's callbacks can be
    // called while this waits.
    return MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), flags);
}

LRESULT CALLBACK SetupForm::WindowProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) {
    // The object's pointer arrives with this message. The handle is stored here because
    // CreateChildren needs it as parent before CreateWindowExW has returned it. Messages that come
    // earlier, or after the pointer is cleared, get the default handling.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<SetupForm*>(create->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<SetupForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return form->OnMessage(message, wParam, lParam);
}

LRESULT SetupForm::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Covers 0x0400 to 0x7FFF, the range for a window class's private messages. Those from WM_APP
    // (0x8000) on, and all of them when no handler is set, go to the default procedure.
    if (message >= WM_USER && message <= 0x7FFF && events_.OnUserMessage) {
        events_.OnUserMessage(message, wParam, lParam);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        CreateChildren();
        return 0;
    case WM_CLOSE:
        // Without a callback the default procedure destroys the window, which leads to WM_DESTROY
        // below.
        if (!events_.OnCloseRequest) break;
        events_.OnCloseRequest();
        return 0;
    case WM_QUERYENDSESSION:
        if (events_.OnEndSession) events_.OnEndSession();
        return TRUE;
    case WM_ENDSESSION:
        // OnEndSession has usually run at the query already, so it must bear being called twice. A
        // wParam of FALSE means the session goes on after all.
        if (wParam != FALSE && events_.OnEndSession) events_.OnEndSession();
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
        // Kept in a local because handle_ is cleared before the default procedure, which still
        // needs the window. This is the window's last message; the cleared handles turn later
        // calls, and the destructor's detaching, into no-ops.
        HWND window = handle_;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        handle_ = label_ = progress_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
        break;
    }
    return DefWindowProcW(handle_, message, wParam, lParam);
}

}  // namespace setup_window
