// The hand-off file through the system's own profile writer.
#include "platform/win32/system.h"

#include "platform/filesys.h"
#include "platform/win32/services.h"

namespace platform::win32 {

bool TWin32ProfileWriter::WriteString(const std::string& fileName, const std::string& section,
                                      const std::string& key, const std::string& value) {
    const std::string native = NativePath(fileName);
    if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), native.c_str())) return false;
    // The system may keep the file in a cache: the engine must find every
    // key on disk when it starts.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, native.c_str());
    return true;
}

}  // namespace platform::win32
