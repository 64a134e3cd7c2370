// The setup window as a user sees it: creates the form from the same code as
// the product, without running a setup, checks what the user is shown and
// saves a screenshot (BMP).
//
//   window_test.exe [SCREENSHOT.bmp]
//
// Prints one line per check; exit status 1 when any check fails.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "app/setup_unit.h"
#include "app/win32/setup_window.h"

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
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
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

void CheckBox(HWND child, const Box& expected, const SetupForm& form, const std::string& what) {
    const RECT box = ChildBox(child);
    const Box want{form.Scale(expected.left), form.Scale(expected.top), form.Scale(expected.width),
                   form.Scale(expected.height)};
    const Box got{box.left, box.top, box.right - box.left, box.bottom - box.top};
    char detail[160];
    std::snprintf(detail, sizeof detail, "%d,%d %dx%d, expected %d,%d %dx%d", got.left, got.top,
                  got.width, got.height, want.left, want.top, want.width, want.height);
    Check(got.left == want.left && got.top == want.top && got.width == want.width &&
              got.height == want.height,
          what, detail);
}

void Pump(Application& application, int milliseconds) {
    const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
    do {
        application.ProcessMessages();
        Sleep(10);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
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
    const char* screenshot = argc > 1 ? argv[1] : "setup-window.bmp";

    Application application(GetModuleHandleA(nullptr));
    int starts = 0;
    bool visibleAtStart = false;
    SetupForm form(application, FormEvents{[&] {
                                               ++starts;
                                               visibleAtStart = IsWindowVisible(form.Handle()) != 0;
                                           },
                                           {}});
    form.Create();
    HWND window = form.Handle();
    Check(window != nullptr, "the form is created");
    if (window == nullptr) return 1;

    // The product builds its form from Form1's resource through the seam:
    // the form checked here is that one.
    const platform::TFormResource resource = setup::Form1Resource();
    const FormLayout layout;
    Check(resource.Caption == layout.Caption && resource.ClientWidth == layout.ClientWidth &&
              resource.ClientHeight == layout.ClientHeight && resource.FontName == layout.FontFace &&
              resource.FontHeight == layout.FontHeight && resource.LabelCaption == layout.LabelText &&
              resource.Label.Left == layout.Label.left && resource.Label.Top == layout.Label.top &&
              resource.Label.Width == layout.Label.width && resource.Label.Height == layout.Label.height &&
              resource.ProgressBar.Left == layout.Progress.left && resource.ProgressBar.Top == layout.Progress.top &&
              resource.ProgressBar.Width == layout.Progress.width &&
              resource.ProgressBar.Height == layout.Progress.height && resource.ProgressMin == layout.ProgressMin &&
              resource.ProgressMax == layout.ProgressMax && resource.ProgressPosition == layout.ProgressPosition,
          "Form1's resource is the form tested here");

    // Creation only posts the start message; the setup runs from the loop.
    MSG queued;
    const bool posted = PeekMessageA(&queued, window, WM_STARTSETUP, WM_STARTSETUP, PM_NOREMOVE);
    Check(posted && queued.wParam == 0 && queued.lParam == 0,
          "creation posts WM_STARTSETUP (0x08D2) with wParam 0 and lParam 0");
    CheckEqual(starts, 0, "the setup has not started inside creation");

    CheckEqual(WindowText(window), std::string("Setup"), "caption");
    CheckEqual(WindowText(application.Handle()), std::string("Veltrane Setup Utility"),
               "application window title");
    Check(GetWindow(window, GW_OWNER) == application.Handle(), "the application window owns the form");
    RECT ownerBox;
    GetWindowRect(application.Handle(), &ownerBox);
    Check(ownerBox.right == ownerBox.left && ownerBox.bottom == ownerBox.top,
          "the application window has no size, so only its taskbar entry shows");

    RECT client;
    GetClientRect(window, &client);
    std::printf("     dpi %d\n", form.Dpi());
    CheckEqual(static_cast<int>(client.right), form.Scale(kClientWidth), "client width");
    CheckEqual(static_cast<int>(client.bottom), form.Scale(kClientHeight), "client height");

    const LONG style = GetWindowLongA(window, GWL_STYLE);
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
    CheckBox(label, kLabelBox, form, "label at 8,6 size 304x41");
    CheckBox(progress, kProgressBox, form, "progress bar at 9,51 size 294x22");
    CheckEqual(WindowText(label), std::string(kWaitText), "label text");
    CheckEqual(GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK, static_cast<LONG>(SS_LEFT),
               "label wraps its text (SS_LEFT)");

    LOGFONTA font{};
    HFONT labelFont = reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0));
    Check(labelFont != nullptr && GetObjectA(labelFont, sizeof font, &font) == sizeof font,
          "the label has the form's font");
    CheckEqual(std::string(font.lfFaceName), std::string("MS Sans Serif"), "font face");
    CheckEqual(static_cast<int>(font.lfHeight), -MulDiv(8, form.Dpi(), 72),
               "font height (8 point)");

    PBRANGE range{};
    SendMessageA(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    CheckEqual(static_cast<int>(range.iLow), 0, "initial range low");
    CheckEqual(static_cast<int>(range.iHigh), 100, "initial range high");
    CheckEqual(form.Position(), 0, "initial position");

    // The staging phase: the range is the archive's length, beyond 16 bits,
    // and a position pushed past the end is held at the end.
    form.SetRange(0, 211029);
    form.SetPosition(160000);
    SendMessageA(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    CheckEqual(static_cast<int>(range.iHigh), 211029, "32-bit range high");
    CheckEqual(form.Maximum(), 211029, "Maximum()");
    CheckEqual(form.Position(), 160000, "32-bit position");
    form.SetPosition(224000);
    CheckEqual(form.Position(), 211029, "a position past the end is held at the end");
    form.SetRange(0, 100);
    form.SetPosition(45);

    form.Show();
    Check(IsWindowVisible(window) != 0, "shown");
    Check(IsWindowVisible(application.Handle()) != 0, "the application's taskbar window is shown");
    Pump(application, 500);  // dispatches the start message and lets X draw
    CheckEqual(starts, 1, "the start message ran the setup callback once");
    Check(visibleAtStart, "the window was on screen when the setup started");

    Check(SaveScreenshot(window, screenshot), std::string("screenshot saved to ") + screenshot);

    form.SetLabel("Changed");
    CheckEqual(WindowText(label), std::string("Changed"), "SetLabel");

    form.Hide();
    Check(IsWindowVisible(window) == 0 && IsWindowVisible(application.Handle()) == 0,
          "Hide hides the form and its taskbar window");

    // Closing the main form ends the message loop.
    form.Close();
    CheckEqual(application.Run(), 0, "the loop ends with the form closed");
    Check(form.Handle() == nullptr, "the form's window is gone");

    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
