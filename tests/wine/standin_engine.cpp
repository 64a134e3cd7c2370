// A stand-in for the installer engine, for the setups run under Wine: it
// records what the setup handed it into the directory named by
// STANDIN_RECORD (a Windows path) and ends with STANDIN_EXIT (default 0).
// STANDIN_CRASH=1 makes it die of an access violation instead, and
// STANDIN_LEAVE=1 leave a file of its own in its work directory. With
// STANDIN_HOLD naming a file, it makes payload\sub\file in its work
// directory (as an engine expands its payload there), writes running.txt
// and keeps running while that file exists.
//
//   args.txt      the raw command line, then one line per argument
//   handoff.ini   the hand-off file's bytes, as the setup wrote them
//   workdir.txt   the names in the hand-off file's directory, sorted
//   work\         a copy of every file in that directory
//   payload.bin   the bytes Start..Start+Size of Source, read while the
//                 setup still holds its own file open
//   env.txt       problems met (missing keys, unreadable files)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string record;

void Save(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen((record + "\\" + name).c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool Load(const std::string& path, std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return true;
}

std::string Key(const std::string& file, const char* key) {
    char value[1024] = {};
    GetPrivateProfileStringA("Params", key, "", value, sizeof value, file.c_str());
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("STANDIN_RECORD");
    if (dir == nullptr || *dir == '\0') return 90;
    record = dir;
    std::string problems;

    std::string args = std::string(GetCommandLineA()) + "\n";
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    Save("args.txt", args);
    if (argc != 2) problems += "argument count " + std::to_string(argc - 1) + "\n";
    if (argc < 2) {
        Save("env.txt", problems);
        return 91;
    }
    const std::string handOff = argv[1];

    std::string bytes;
    if (!Load(handOff, bytes)) problems += "cannot read the hand-off file\n";
    Save("handoff.ini", bytes);

    const size_t slash = handOff.find_last_of('\\');
    const std::string work = slash == std::string::npos ? "." : handOff.substr(0, slash);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((work + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const auto& n : names) listing += n + "\n";
    Save("workdir.txt", listing);
    CreateDirectoryA((record + "\\work").c_str(), nullptr);
    for (const auto& n : names)
        if (!CopyFileA((work + "\\" + n).c_str(), (record + "\\work\\" + n).c_str(), FALSE))
            problems += "cannot copy " + n + "\n";

    // The payload, from the setup's own file while the setup holds it.
    const std::string source = Key(handOff, "Source");
    const long long start = std::atoll(Key(handOff, "Start").c_str());
    const long long size = std::atoll(Key(handOff, "Size").c_str());
    HANDLE file = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problems += "cannot open Source " + source + ": error " + std::to_string(GetLastError()) + "\n";
    } else {
        std::string payload(static_cast<size_t>(size > 0 ? size : 0), '\0');
        LARGE_INTEGER at;
        at.QuadPart = start;
        DWORD n = 0;
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
            (size > 0 && !ReadFile(file, payload.data(), static_cast<DWORD>(size), &n, nullptr)))
            problems += "cannot read the payload\n";
        payload.resize(n);
        Save("payload.bin", payload);
        CloseHandle(file);
    }
    Save("env.txt", problems);
    if (const char* leave = std::getenv("STANDIN_LEAVE"); leave != nullptr && *leave == '1') {
        if (std::FILE* f = std::fopen((work + "\\left-by-engine.tmp").c_str(), "wb")) std::fclose(f);
    }
    if (const char* hold = std::getenv("STANDIN_HOLD"); hold != nullptr && *hold != '\0') {
        CreateDirectoryA((work + "\\payload").c_str(), nullptr);
        CreateDirectoryA((work + "\\payload\\sub").c_str(), nullptr);
        if (std::FILE* f = std::fopen((work + "\\payload\\sub\\file").c_str(), "wb")) std::fclose(f);
        Save("running.txt", work);
        while (GetFileAttributesA(hold) != INVALID_FILE_ATTRIBUTES) Sleep(20);
    }
    if (const char* crash = std::getenv("STANDIN_CRASH"); crash != nullptr && *crash == '1')
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    const char* code = std::getenv("STANDIN_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
