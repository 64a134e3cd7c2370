// What an installer engine reads: the hand-off file setup32 passes as its one
// argument, and the INI text of the script beside it. Shared by the demo
// engine and the stock engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// An INI file as the profile functions read it: [Section] headers and
// Key=Value lines, CR LF or LF line ends, blanks around names and values
// dropped, section and key names matched without regard to the case of
// A-Z. A missing file reads as empty.
class TIniText {
public:
    static TIniText Load(const std::string& nativePath);
    static TIniText Parse(const std::string& text);

    bool HasSection(const std::string& section) const;
    // The value, or fallback when the key is missing.
    std::string Value(const std::string& section, const std::string& key, const std::string& fallback = "") const;
    bool HasKey(const std::string& section, const std::string& key) const;
    // The section's keys and values in file order (the first of a repeated key).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* Find(const std::string& section) const;
    std::vector<Section> sections_;
};

// Section [Params] of the hand-off file: where the payload lies (Start, Size
// in Source) and the read-me and staged archive setup32 expanded.
struct THandOff {
    std::string Path;  // the hand-off file itself, native form
    int64_t Start = 0;
    int64_t Size = 0;
    std::string Source, ReadMe, Temp;  // as written there
    // The folder that holds the hand-off file, install.ini and the engine.
    std::string Folder() const;
};

// Reads the hand-off file; raises Exception with a message that names the
// file and what is wrong (no such file, no [Params], a key missing, a
// Start/Size that is no number or names no payload).
THandOff ReadHandOff(const std::string& nativePath);

}  // namespace engine
