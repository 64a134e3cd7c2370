// TMyIniFile: the bootstrapper's own reader of the engine's script (quarry
// reads setup directories with it too, so that both find the same keys). It loads
// the file once and answers from its lines with its own matching rules,
// which differ from the platform's profile functions on purpose (an empty
// line ends a section for ReadSection, keys keep their blanks).
#pragma once

#include <cstdint>
#include <string>

#include "platform/string_list.h"

namespace setup_format {

class TMyIniFile {
public:
    // Loads fileName whole if it exists; a missing file gives no lines. A
    // file that exists but cannot be opened raises EFOpenError.
    explicit TMyIniFile(const std::string& fileName);

    const std::string FileName;
    TStringList Lines;

    // Replaces list's contents with the key names of section's body, the
    // last line's name first; an empty line ends the body here.
    void ReadSection(const std::string& section, TStringList& list) const;
    // The value of the first key named ident in section (at most 255
    // characters, untrimmed), else def.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;

    // Splits text into lines: CR, LF and CR LF each end a line; a zero byte
    // ends the text.
    static void SplitLines(const std::string& text, TStringList& lines);
    // Decimal with optional sign, or "$" and hexadecimal digits, after
    // leading blanks; false for anything else or a value beyond 32 bits.
    static bool StrToInt32(const std::string& s, int32_t& value);

private:
    int FindSection(const std::string& section) const;
};

// True when name, put behind a directory, names a file in that directory:
// it holds no '\\', '/' or ':' (no path, no drive, no stream). A Languages
// key that is no such name has no language file.
bool IsPlainFileName(const std::string& name);

}  // namespace setup_format
