// The hand-off file through the system's own profile writer.
#include "platform/win32/system.h"

#include "platform/filesys.h"
#include "platform/win32/services.h"
#include "platform/win32/text.h"

namespace platform::win32 {

bool TWin32ProfileWriter::WriteString(const std::string& fileName, const std::string& section,
                                      const std::string& key, const std::string& value) {
    // The file is 8-bit text in the ANSI code page, as the engine reads it:
    // the system converts what it is given, and a value it would have to
    // best-fit would name another path. Such a value is not written.
    std::string ansi;
    const std::wstring wideSection = Wide(section), wideKey = Wide(key), wideValue = Wide(value);
    if (!ToAnsiExactly(wideSection, ansi) || !ToAnsiExactly(wideKey, ansi) || !ToAnsiExactly(wideValue, ansi))
        return false;
    const std::wstring native = Wide(NativePath(fileName));
    if (!WritePrivateProfileStringW(wideSection.c_str(), wideKey.c_str(), wideValue.c_str(), native.c_str()))
        return false;
    // The system may keep the file in a cache: the engine must find every
    // key on disk when it starts.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, native.c_str());
    return true;
}

}  // namespace platform::win32
