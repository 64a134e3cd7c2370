// libFuzzer target for the install-script reader on arbitrary scripts. See
// fuzz/README.md.
//
// Input: byte 0 splits the rest: the first (byte 0 % 16) bytes after it are
// a section or key name to ask for, the others the script. The script is
// read from a file as the bootstrapper reads it; the standard questions and
// the chosen one are asked. Every run must end normally, with values within
// their limits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "format/myini.h"
#include "platform/filesys.h"
#include "platform/string_list.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t nameLength = std::min<size_t>(data[0] % 16, size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string script(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);

    static const fs::path path = fs::temp_directory_path() / ("myini_fuzz-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(script.data(), static_cast<std::streamsize>(script.size()));
    }
    {
        setup_format::TMyIniFile ini(platform::CorePath(path.string()));
        TStringList list;
        ini.ReadSection("Languages", list);
        ini.ReadSection(name, list);
        for (int i = 0; i < list.Count(); ++i) {
            if (ini.ReadString(name, list[i], "").size() > 255) std::abort();
        }
        (void)ini.ReadInteger("General Settings", "Restart Windows", 0);
        (void)ini.ReadInteger(name, name, -1);
        if (ini.ReadString("General Settings", name, "d").size() > 255) std::abort();
    }
    int32_t value;
    (void)setup_format::TMyIniFile::StrToInt32(script, value);
    fs::remove(path);
    return 0;
}
