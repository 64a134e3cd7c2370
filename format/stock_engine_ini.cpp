#include "format/stock_engine_ini.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ascii_case.h"

namespace setup_format {

namespace {

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

TStockEngineIni::TLine TStockEngineIni::ReadLine(std::string line, std::string& name, std::string& value) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        name = Trim(t.substr(1, t.size() - 2));
        return TLine::Section;
    }
    if (const size_t eq = t.find('='); eq != std::string::npos && t[0] != ';') {
        name = Trim(t.substr(0, eq));
        value = Trim(t.substr(eq + 1));
        return TLine::Entry;
    }
    return TLine::Other;
}

TStockEngineIni TStockEngineIni::Load(const std::string& nativePath) {
    std::ifstream in(std::filesystem::path(nativePath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

std::string TStockEngineIni::ReadValue(const std::string& nativePath, const std::string& section,
                                       const std::string& key, const std::string& fallback) {
    // Line by line: the first such key of any section of that name is the
    // one Value gives, so nothing before it needs keeping.
    std::ifstream in(std::filesystem::path(nativePath), std::ios::binary);
    std::string line, name, value;
    bool inSection = false;
    while (std::getline(in, line)) {
        switch (ReadLine(line, name, value)) {
            case TLine::Section:
                inSection = platform::SameTextAscii(name, section);
                break;
            case TLine::Entry:
                if (inSection && platform::SameTextAscii(name, key)) return value;
                break;
            case TLine::Other:
                break;
        }
    }
    return fallback;
}

TStockEngineIni TStockEngineIni::Parse(const std::string& text) {
    TStockEngineIni ini;
    Section* current = nullptr;
    std::istringstream in(text);
    std::string line, name, value;
    while (std::getline(in, line)) {
        switch (ReadLine(line, name, value)) {
            case TLine::Section:
                current = nullptr;
                for (auto& s : ini.sections_)
                    if (platform::SameTextAscii(s.name, name)) current = &s;
                if (current == nullptr) {
                    ini.sections_.push_back({name, {}});
                    current = &ini.sections_.back();
                }
                break;
            case TLine::Entry: {
                if (current == nullptr) break;
                bool known = false;
                for (const auto& e : current->entries) known |= platform::SameTextAscii(e.first, name);
                if (!known) current->entries.emplace_back(name, value);
                break;
            }
            case TLine::Other:
                break;
        }
    }
    return ini;
}

const TStockEngineIni::Section* TStockEngineIni::Find(const std::string& section) const {
    for (const auto& s : sections_)
        if (platform::SameTextAscii(s.name, section)) return &s;
    return nullptr;
}

bool TStockEngineIni::HasSection(const std::string& section) const { return Find(section) != nullptr; }

bool TStockEngineIni::HasKey(const std::string& section, const std::string& key) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (platform::SameTextAscii(e.first, key)) return true;
    return false;
}

std::string TStockEngineIni::Value(const std::string& section, const std::string& key, const std::string& fallback) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (platform::SameTextAscii(e.first, key)) return e.second;
    return fallback;
}

std::vector<std::pair<std::string, std::string>> TStockEngineIni::Entries(const std::string& section) const {
    const Section* s = Find(section);
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

}  // namespace setup_format
