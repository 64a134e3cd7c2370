// TStockEngineIni: INI text read by the stock engine's rules (the demo
// engine and quarry's check of Run= use them too, so that all find the key
// the stock engine acts on). They are not setup32's (format/myini.h): blanks
// around names and values are dropped, a repeated section continues the
// first, the first of a repeated key wins, ';' starts a comment line, and
// section and key names match without regard to the case of A-Z. CR LF and
// LF end lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace setup_format {

class TStockEngineIni {
public:
    // A missing or unreadable file reads as empty.
    static TStockEngineIni Load(const std::string& nativePath);
    static TStockEngineIni Parse(const std::string& text);
    // Value of the file at nativePath, read a line at a time and kept no
    // further than that key: a script of any size costs one line.
    static std::string ReadValue(const std::string& nativePath, const std::string& section, const std::string& key,
                                 const std::string& fallback = "");

    bool HasSection(const std::string& section) const;
    // The value, or fallback when the key is missing.
    std::string Value(const std::string& section, const std::string& key, const std::string& fallback = "") const;
    bool HasKey(const std::string& section, const std::string& key) const;
    // The section's keys and values in file order (the first of a repeated key).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;

private:
    enum class TLine { Section, Entry, Other };
    // What one line is: a section's name, or a key and its value.
    static TLine ReadLine(std::string line, std::string& name, std::string& value);
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* Find(const std::string& section) const;
    std::vector<Section> sections_;
};

}  // namespace setup_format
