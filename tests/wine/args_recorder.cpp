// Notes the arguments it was started with, as the system splits its wide
// command line (CommandLineToArgvW): into %E2E_RECORD%\argv.bin, each one
// in UTF-8 followed by a NUL byte. Ends with status 0 (90 when it cannot,
// 91 when it has no console: a console program started by the windowed
// stock engine must get one).
#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
    wchar_t record[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"E2E_RECORD", record, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 90;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return 90;
    std::string bytes;
    for (int i = 1; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, list[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(size > 0 ? size : 1), '\0');  // the NUL ends each argument
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, list[i], -1, utf8.data(), size, nullptr, nullptr);
        bytes += utf8;
    }
    LocalFree(list);
    if (GetConsoleWindow() == nullptr) return 91;
    const std::wstring path = std::wstring(record) + L"\\argv.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 90;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok ? 0 : 90;
}
