/*
 * Loads an INI file into lines once and answers each query by scanning those lines again, with no
 * index of sections or keys. A lookup finds the header line through FindSection and walks down
 * from there to the next line that starts with '['. Integers are fetched as strings and then
 * parsed by StrToInt32. Later changes to the file on disk are not seen.
 */
#include "format/myini.h"

#include <vector>

#include "platform/ascii_case.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace setup_format {

namespace {
// The key name of a body line: its text before the first '=', or "".
std::string KeyName(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}
}  // namespace

TMyIniFile::TMyIniFile(const std::string& fileName) : FileName(fileName) {
    if (!platform::FileExists(fileName)) return;
    TFileStream file(fileName, TFileMode::fmOpenRead);
    std::string text;
    char chunk[8192];
    for (int32_t n; (n = file.Read(chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    SplitLines(text, Lines);
}

void TMyIniFile::SplitLines(const std::string& text, TStringList& lines) {
    lines.Clear();
    size_t p = 0;
    const size_t end = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    while (p < end) {
        size_t start = p;
        while (p < end && text[p] != '\r' && text[p] != '\n') ++p;
        // Empty lines are kept as entries because ReadSection takes one as the end of a section.
        lines.Add(text.substr(start, p - start));
        // Skipping one CR and then one LF makes the pair a single line end: "a", CR LF, CR LF, "b"
        // gives "a", "" and "b". A line end that closes the text adds no empty line after it.
        if (p < end && text[p] == '\r') ++p;
        if (p < end && text[p] == '\n') ++p;
    }
}

int TMyIniFile::FindSection(const std::string& section) const {
    if (Lines.Count() == 0) return -1;
    std::string header(1, '[');
    header.append(platform::UpperAscii(section));
    header.push_back(']');
    return Lines.IndexOf(header);
}

void TMyIniFile::ReadSection(const std::string& section, TStringList& list) const {
    list.Clear();
    int header = FindSection(section);
    if (header < 0) return;
    std::vector<std::string> names;
    for (int i = header + 1; i < Lines.Count(); ++i) {
        const std::string& line = Lines[i];
        if (line.empty() || line[0] == '[') break;
        // A line without '=' still counts and adds an empty name.
        names.push_back(KeyName(line));
    }
    // The body lines a=1 and b=2 give the list b, a.
    for (auto it = names.rbegin(); it != names.rend(); ++it) list.Add(*it);
}

std::string TMyIniFile::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& def) const {
    int header = FindSection(section);
    if (header < 0) return def;
    const std::string wanted = platform::UpperAscii(ident);
    for (int i = header + 1; i < Lines.Count(); ++i) {
        const std::string& line = Lines[i];
        if (line.empty()) continue;  // here an empty line does not end the section
        if (line[0] == '[') break;
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        // A key with nothing behind its '=' returns an empty string, not def. A line without '='
        // has an empty key, so it matches only an empty ident.
        if (platform::UpperAscii(key) == wanted)
            return eq == std::string::npos ? std::string() : line.substr(eq + 1, 255);
    }
    return def;
}

int32_t TMyIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
    int32_t value;
    // def travels as text, so a missing key parses back to def itself, and a value that is empty
    // or no number gives def through the other branch. The uninitialised value is read only after
    // a successful parse.
    return StrToInt32(ReadString(section, ident, std::to_string(def)), value) ? value : def;
}

bool TMyIniFile::StrToInt32(const std::string& s, int32_t& value) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    // The '$' must follow the blanks directly: "-$10" goes to the decimal branch and fails there
    // at the '$'.
    if (i < s.size() && s[i] == '$') {
        ++i;
        if (i == s.size()) return false;
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<uint64_t>(d);
            // Testing after each digit keeps v far from overflowing 64 bits, however long the text
            // is. The full unsigned range is accepted and reinterpreted as signed, so "$FFFFFFFF"
            // gives -1.
            if (v > 0xFFFFFFFFu) return false;
        }
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // The bound is one above the largest positive value to let "-2147483648" through, as the
        // sign is applied only after the loop. Without a minus, 2147483648 passes here and is
        // turned away by the later check.
        if (v > int64_t{0x80000000}) return false;
    }
    if (negative) v = -v;
    if (v > 0x7FFFFFFF) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool IsPlainFileName(const std::string& name) { return name.find_first_of("\\/:") == std::string::npos; }

}  // namespace setup_format
