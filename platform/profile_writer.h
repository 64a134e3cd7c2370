// The seam for the profile-string writer (WritePrivateProfileString): one
// key of one section of an INI file, as the engine reads it on every system.
#pragma once

#include <string>

namespace platform {

class TProfileWriter {
public:
    virtual ~TProfileWriter() = default;

    // Sets key in section of the INI file fileName (core path form) to
    // value. A missing file is created holding "[section]\r\nkey=value\r\n";
    // in an existing file the first section and key of those names
    // (letters compared without case) are updated in place, a missing key
    // is added at the end of its section and a missing section at the end
    // of the file; every other line stays as it was. Line ends are CR LF.
    // Returns false when the file could not be read or written; raises
    // nothing.
    virtual bool WriteString(const std::string& fileName, const std::string& section,
                             const std::string& key, const std::string& value) = 0;
};

}  // namespace platform
