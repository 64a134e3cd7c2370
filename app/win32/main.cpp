// setup32 on Windows: DLL search hardening, the platform objects, then the
// program's own entry.
// First: it settles the seam's member names against the system's macros.
#include "app/win32/win32_app.h"

#include "app/setup_main.h"
#include "app/stub_note.h"
#include "app/setup_unit.h"
#include "platform/win32/services.h"

namespace {

// Nothing planted beside the setup or in the temporary directory may be
// loaded: every DLL loaded from here on comes from System32. The call exists
// from Windows 8 (and 7 with KB2533623); elsewhere the static imports are
// system DLLs only and the rest is loaded by full path.
void RestrictDllSearch() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The current directory leaves the search order of the older calls too.
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
    auto setDirectory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (setDirectory != nullptr) setDirectory(L"");
}

// The window takes no text, so it needs no input method: without this the
// first window shown makes the thread an input context and an IME window,
// which under Wine also starts COM (tens of milliseconds of every start).
// Only this thread's windows; the engine is a process of its own.
void DisableInputMethod() {
    HMODULE imm = LoadLibraryExW(L"imm32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (imm == nullptr) return;
    using ImmDisableImeFunction = BOOL(WINAPI*)(DWORD);
    auto disable = reinterpret_cast<ImmDisableImeFunction>(
        reinterpret_cast<void*>(GetProcAddress(imm, "ImmDisableIME")));
    if (disable != nullptr) disable(0);  // 0: the calling thread
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    setup::KeepStubNote();
    RestrictDllSearch();
    DisableInputMethod();
    try {
        setup::win32::TWin32Application app(instance);
        platform::win32::TWin32TempFiles temp;
        platform::win32::TWin32ProfileWriter profile;
        platform::win32::TWin32ProcessStarter processes([&app] { app.EngineStarted(); },
                                                        [&app] { app.TurnBeforeEngine(); });
        platform::win32::TWin32SessionControl session;
        platform::THost host{app, temp, profile, processes, session};
        try {
            return setup::SetupMain(host);
        } catch (const std::exception& e) {
            app.HandleException(e);
            return 2;
        }
    } catch (const std::exception& e) {
        // No application object: a plain box with the application's title.
        setup_window::MessageBoxUtf8(nullptr, e.what(), setup::kApplicationTitle, MB_OK | MB_ICONERROR);
        return 2;
    }
}
