// The setup window as a user sees it: creates Form1 through the same seam
// and code as the product (the core's resource, the Win32 application and
// form), without running a setup, checks what the user is shown, how the
// bar and a close request behave, and saves a screenshot (BMP).
//
//   window_test.exe [--dpi N] [SCREENSHOT.bmp]
//     --dpi N: the screen's dpi the prefix was set to; the form must be
//     laid out for it (the manifest declares the program dpi-aware).
//
// Prints one line per check; exit status 1 when any check fails.
// First: it settles the seam's member names against the system's macros.
#include "app/win32/win32_app.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "app/setup_unit.h"
#include "app/win32/setup_window.h"
#include "platform/win32/text.h"

namespace {

using namespace setup_window;

int failures = 0;

void Check(bool ok, const std::string& what, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    if (!ok) ++failures;
}

template <typename T>
void CheckEqual(const T& actual, const T& expected, const std::string& what) {
    if constexpr (std::is_same_v<T, std::string>)
        Check(actual == expected, what, "\"" + actual + "\", expected \"" + expected + "\"");
    else
        Check(actual == expected, what,
              std::to_string(actual) + ", expected " + std::to_string(expected));
}

std::string WindowText(HWND window) {
    wchar_t text[512] = {};
    const int n = GetWindowTextW(window, text, sizeof text / sizeof text[0]);
    return platform::win32::Utf8(text, static_cast<size_t>(n > 0 ? n : 0));
}

std::string ClassName(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// A child's rectangle in its parent's client coordinates.
RECT ChildBox(HWND child) {
    RECT box;
    GetWindowRect(child, &box);
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&box), 2);
    return box;
}

void CheckBox(HWND child, const platform::TControlRect& expected, const SetupForm& form,
              const std::string& what) {
    const RECT box = ChildBox(child);
    const platform::TControlRect want{form.Scale(expected.Left), form.Scale(expected.Top),
                                      form.Scale(expected.Width), form.Scale(expected.Height)};
    const platform::TControlRect got{box.left, box.top, box.right - box.left, box.bottom - box.top};
    char detail[160];
    std::snprintf(detail, sizeof detail, "%d,%d %dx%d, expected %d,%d %dx%d", got.Left, got.Top,
                  got.Width, got.Height, want.Left, want.Top, want.Width, want.Height);
    Check(got.Left == want.Left && got.Top == want.Top && got.Width == want.Width &&
              got.Height == want.Height,
          what, detail);
}

// Receives what the seam hands the core's form.
struct Recorder : platform::IMessageHandler {
    void HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept override {
        if (message == setup::WM_STARTSETUP && wParam == 0 && lParam == 0) {
            ++starts;
            visibleAtStart = window != nullptr && IsWindowVisible(window) != 0;
        }
    }
    HWND window = nullptr;
    int starts = 0;
    bool visibleAtStart = false;
};

// Turns of the loop for a while; false when one raised a stop.
bool Pump(setup::win32::TWin32Application& application, int milliseconds) {
    const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
    do {
        try {
            application.ProcessMessages();
        } catch (const platform::EStopRequested&) {
            return false;
        }
        Sleep(10);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
    return true;
}

// The stop a close request raises at the next turn of the loop (0: none).
int StopAfterClose(setup::win32::TWin32Application& application, HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(150);  // the loop takes at most one turn per 100 ms
    try {
        application.ProcessMessages();
    } catch (const platform::EStopRequested& stop) {
        return stop.Reason;
    }
    return 0;
}

// Copies the window's pixels from the screen into a 24-bit bottom-up BMP.
bool SaveScreenshot(HWND window, const char* path) {
    RECT box;
    GetWindowRect(window, &box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    if (width <= 0 || height <= 0) return false;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memory, old);
    }
    if (ok) {
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        const DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + imageSize;
        info.bmiHeader.biSizeImage = imageSize;
        FILE* out = std::fopen(path, "wb");
        ok = out != nullptr && std::fwrite(&file, sizeof file, 1, out) == 1 &&
             std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
             std::fwrite(bits, imageSize, 1, out) == 1;
        if (out != nullptr && std::fclose(out) != 0) ok = false;
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int expectedDpi = 0;
    int at = 1;
    if (argc > 2 && std::string(argv[1]) == "--dpi") {
        expectedDpi = std::atoi(argv[2]);
        at = 3;
    }
    const char* screenshot = argc > at ? argv[at] : "setup-window.bmp";

    setup::win32::TWin32Application application(GetModuleHandleW(nullptr));
    application.SetTitle(setup::kApplicationTitle);
    const platform::TFormResource resource = setup::Form1Resource();
    Recorder recorder;
    std::unique_ptr<platform::TFormWindow> seamForm = application.CreateForm(resource, recorder);
    auto& win32Form = static_cast<setup::win32::TWin32Form&>(*seamForm);
    SetupForm& form = win32Form.Form();
    HWND window = form.Handle();
    recorder.window = window;
    Check(window != nullptr, "the form is created");
    if (window == nullptr) return 1;

    // What FormCreate does; the setup runs from the loop, never inside this.
    seamForm->PostMessage(setup::WM_STARTSETUP, 0, 0);
    MSG queued;
    const bool posted = PeekMessageW(&queued, window, setup::WM_STARTSETUP, setup::WM_STARTSETUP, PM_NOREMOVE);
    Check(posted && queued.wParam == 0 && queued.lParam == 0 && setup::WM_STARTSETUP == 0x08D2,
          "WM_STARTSETUP (0x08D2) is posted with wParam 0 and lParam 0");
    CheckEqual(recorder.starts, 0, "the setup has not started inside posting");

    CheckEqual(WindowText(window), resource.Caption, "caption");
    CheckEqual(WindowText(window), std::string("Setup"), "caption is \"Setup\"");
    CheckEqual(WindowText(application.Native().Handle()), std::string(setup::kApplicationTitle),
               "application window title");
    Check(GetWindow(window, GW_OWNER) == application.Native().Handle(), "the application window owns the form");
    RECT ownerBox;
    GetWindowRect(application.Native().Handle(), &ownerBox);
    Check(ownerBox.right == ownerBox.left && ownerBox.bottom == ownerBox.top,
          "the application window has no size, so only its taskbar entry shows");

    RECT client;
    GetClientRect(window, &client);
    std::printf("     dpi %d\n", form.Dpi());
    if (expectedDpi != 0) CheckEqual(form.Dpi(), expectedDpi, "laid out for the screen's dpi");
    CheckEqual(static_cast<int>(client.right), form.Scale(312), "client width (312 at 96 dpi)");
    CheckEqual(static_cast<int>(client.bottom), form.Scale(81), "client height (81 at 96 dpi)");

    const LONG style = GetWindowLongW(window, GWL_STYLE);
    Check((style & WS_CAPTION) == WS_CAPTION, "has a caption");
    Check((style & WS_SYSMENU) == 0, "no system menu (so no close button)");
    Check((style & WS_THICKFRAME) == 0, "not resizable");
    Check((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0, "no minimise or maximise button");
    Check((style & WS_CHILD) == 0, "a top-level window");

    RECT frame;
    GetWindowRect(window, &frame);
    const int centreX = (frame.left + frame.right) / 2;
    const int centreY = (frame.top + frame.bottom) / 2;
    const int screenX = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int screenY = GetSystemMetrics(SM_CYSCREEN) / 2;
    Check(std::abs(centreX - screenX) <= 1 && std::abs(centreY - screenY) <= 1,
          "centred on the screen",
          std::to_string(centreX) + "," + std::to_string(centreY) + " vs " +
              std::to_string(screenX) + "," + std::to_string(screenY));

    HWND label = form.LabelHandle();
    HWND progress = form.ProgressHandle();
    Check(label != nullptr && GetParent(label) == window, "the label is a child of the form");
    Check(progress != nullptr && GetParent(progress) == window, "the bar is a child of the form");
    int children = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        ++children;
    CheckEqual(children, 2, "number of child controls");
    CheckEqual(ClassName(label), std::string("Static"), "label class");
    CheckEqual(ClassName(progress), std::string(PROGRESS_CLASSA), "progress bar class");
    CheckBox(label, resource.Label, form, "label at 8,6 size 304x41");
    CheckBox(progress, resource.ProgressBar, form, "progress bar at 9,51 size 294x22");
    CheckEqual(WindowText(label), resource.LabelCaption, "label text");
    CheckEqual(GetWindowLongW(label, GWL_STYLE) & SS_TYPEMASK, static_cast<LONG>(SS_LEFT),
               "label wraps its text (SS_LEFT)");

    LOGFONTA font{};
    HFONT labelFont = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    Check(labelFont != nullptr && GetObjectA(labelFont, sizeof font, &font) == sizeof font,
          "the label has the form's font");
    CheckEqual(std::string(font.lfFaceName), std::string("MS Sans Serif"), "font face");
    CheckEqual(static_cast<int>(font.lfHeight), -MulDiv(8, form.Dpi(), 72),
               "font height (8 point)");

    PBRANGE range{};
    SendMessageW(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    CheckEqual(static_cast<int>(range.iLow), 0, "initial range low");
    CheckEqual(static_cast<int>(range.iHigh), 100, "initial range high");
    CheckEqual(form.Position(), 0, "initial position");

    // The staging phase: the range is the archive's length, beyond 16 bits,
    // and a position pushed past the end is held at the end.
    seamForm->SetProgressMax(211029);
    seamForm->SetProgressPosition(160000);
    SendMessageW(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    CheckEqual(static_cast<int>(range.iHigh), 211029, "32-bit range high");
    CheckEqual(form.Maximum(), 211029, "the control's maximum");
    CheckEqual(form.Position(), 0, "a new position waits for the next turn of the loop");
    // Before the form shows, no turn of the loop may dispatch the start
    // message: what a turn does for the bar is done directly.
    auto* turnForm = static_cast<setup::win32::TWin32Form*>(seamForm.get());
    turnForm->ShowPendingPosition();
    CheckEqual(form.Position(), 160000, "32-bit position");
    seamForm->SetProgressPosition(224000);
    CheckEqual(seamForm->ProgressPosition(), 211029, "a position past the end is held at the end");
    turnForm->ShowPendingPosition();
    CheckEqual(form.Position(), 211029, "the control holds it at the end");

    // The control is told of a position at a turn of the loop, and only when
    // its fill grows by a whole pixel; the seam's own position is always
    // exact.
    const int bar = form.BarWidth();
    Check(bar > 0, "the bar has an inside", std::to_string(bar));
    const int32_t big = 420 * 1000 * 1000;
    seamForm->SetProgressMax(big);
    seamForm->SetProgressPosition(0);
    const int32_t pixel = big / bar;
    const int32_t told = form.Position();
    seamForm->SetProgressPosition(pixel / 2);
    CheckEqual(seamForm->ProgressPosition(), pixel / 2, "the seam keeps the exact position");
    turnForm->ShowPendingPosition();
    CheckEqual(form.Position(), told, "less than a pixel more: the control is left alone");
    seamForm->SetProgressPosition(pixel + 1);
    turnForm->ShowPendingPosition();
    CheckEqual(form.Position(), pixel + 1, "a pixel more: the control is told");
    seamForm->SetProgressPosition(pixel + 2);
    seamForm->SetProgressMax(100);
    CheckEqual(form.Maximum(), 100, "a new range reaches the control at once");
    CheckEqual(form.Position(), 100, "with the position it holds");
    seamForm->SetProgressPosition(45);
    turnForm->ShowPendingPosition();
    CheckEqual(form.Position(), 45, "a percentage reaches the control");

    seamForm->Show();
    Check(IsWindowVisible(window) != 0, "shown");
    Check(IsWindowVisible(application.Native().Handle()) != 0, "the application's taskbar window is shown");
    Pump(application, 500);  // dispatches the start message and lets X draw
    CheckEqual(recorder.starts, 1, "the start message reached the core's form once");
    Check(recorder.visibleAtStart, "the window was on screen when the setup started");

    Check(SaveScreenshot(window, screenshot), std::string("screenshot saved to ") + screenshot);
    seamForm->SetProgressPosition(60);
    Pump(application, 150);
    CheckEqual(form.Position(), 60, "a turn of the loop tells the control of the position");

    form.SetLabel("Changed");
    CheckEqual(WindowText(label), std::string("Changed"), "SetLabel");

    // A close request (Alt+F4) before the engine started cancels at the next
    // turn of the loop, with the installers' exit status for a user's
    // cancel; the window stays until the core closes it.
    CheckEqual(StopAfterClose(application, window), 1602, "a close request stops the setup (1602)");
    Check(IsWindow(window) != 0, "the window stays for the core to close");
    CheckEqual(StopAfterClose(application, window), 1602, "so does a second one");
    CheckEqual(static_cast<int>(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)), 1,
               "the end of the session is allowed");
    Check(!Pump(application, 150), "and stops the setup");
    // Right before the engine starts, a turn is taken however recent the
    // last: a close request that came just before still stops the setup.
    PostMessageW(window, WM_CLOSE, 0, 0);
    int beforeEngine = 0;
    try {
        application.TurnBeforeEngine();
    } catch (const platform::EStopRequested& stop) {
        beforeEngine = stop.Reason;
    }
    CheckEqual(beforeEngine, 1602, "a close request just before the engine starts stops the setup");
    application.EngineStarted();
    CheckEqual(StopAfterClose(application, window), 0, "once the engine runs, a close request changes nothing");

    seamForm->Hide();
    Check(IsWindowVisible(window) == 0 && IsWindowVisible(application.Native().Handle()) == 0,
          "Hide hides the form and its taskbar window");

    // Closing the main form ends the message loop.
    seamForm->Close();
    CheckEqual(application.Run(), 0, "the loop ends with the form closed");
    Check(form.Handle() == nullptr, "the form's window is gone");

    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
