// The stock engine's progress window as a user sees it, made through the
// engine's own display (platform/progress_display.h): Form1's caption, size
// and font, the progress text as its label and the share on its bar, and
// nothing left once it is finished (no window, and no quit message that
// would end the engine's next message box at once).
//
// Prints one line per check; exit status 1 when any check fails.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "platform/progress_display.h"
#include "platform/win32/text.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    if (!ok) ++failures;
}

std::string WindowText(HWND window) {
    wchar_t text[512] = {};
    const int n = GetWindowTextW(window, text, sizeof text / sizeof text[0]);
    return platform::win32::Utf8(text, static_cast<size_t>(n > 0 ? n : 0));
}

HWND Child(HWND parent, const char* className) {
    struct Search {
        const char* name;
        HWND found;
    } search{className, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            char name[64] = {};
            GetClassNameA(child, name, sizeof name);
            if (lstrcmpiA(name, s->name) != 0) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// This process's visible top-level form, if any.
HWND VisibleForm() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char name[64] = {};
            GetClassNameA(window, name, sizeof name);
            if (owner != GetCurrentProcessId() || !IsWindowVisible(window) || std::string(name) != "Setup32Form")
                return TRUE;
            *reinterpret_cast<HWND*>(data) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

int main() {
    auto display = platform::OpenProgressDisplay();
    display->Start(2'000'000);
    HWND form = VisibleForm();
    Check(form != nullptr, "the window shows once the expansion starts");
    if (form == nullptr) return 1;
    Check(WindowText(form) == "Setup", "caption", WindowText(form));
    RECT client{};
    GetClientRect(form, &client);
    // Laid out at 96 dpi as setup32's Form1 (the prefix's dpi).
    Check(client.right == 312 && client.bottom == 81, "client size 312 x 81",
          std::to_string(client.right) + " x " + std::to_string(client.bottom));
    Check((GetWindowLongW(form, GWL_STYLE) & WS_SYSMENU) == 0, "no system menu, no close button");
    HWND label = Child(form, "Static");
    HWND bar = Child(form, PROGRESS_CLASSA);
    Check(label != nullptr && bar != nullptr, "a label and a progress bar");
    if (label == nullptr || bar == nullptr) return 1;
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), sizeof font, &font);
    Check(platform::win32::Utf8(font.lfFaceName) == "MS Sans Serif", "the label's font",
          platform::win32::Utf8(font.lfFaceName));
    Check(WindowText(label) == "Installing: 0.0 kB of 2.0 MB (0%), 0 files", "the label at the start",
          WindowText(label));

    Sleep(150);
    display->Update(1'000'000, 12);
    Check(WindowText(label) == "Installing: 1.0 MB of 2.0 MB (50%), 12 files", "the label follows",
          WindowText(label));
    const auto position = SendMessageW(bar, PBM_GETPOS, 0, 0);
    const auto maximum = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    Check(maximum > 0 && position * 2 == maximum, "the bar shows the share",
          std::to_string(position) + " of " + std::to_string(maximum));

    display->Finish();
    Check(VisibleForm() == nullptr && !IsWindow(form), "finished: the window is gone");
    MSG message;
    Check(!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE), "finished: no quit message waits");
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
