#include "format/stock_engine_ini.h"

#include "platform/ascii_case.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace setup_format {

namespace {

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

TStockEngineIni TStockEngineIni::Load(const std::string& nativePath) {
    // The platform's file calls, not iostreams: an engine carries this
    // reader, and iostreams would bring the locale machinery along.
    std::string text;
    try {
        TFileStream in(platform::CorePath(nativePath), TFileMode::fmOpenRead);
        char buffer[16384];
        for (int32_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    } catch (const Exception&) {
        return TStockEngineIni();
    }
    return Parse(text);
}

TStockEngineIni TStockEngineIni::Parse(const std::string& text) {
    TStockEngineIni ini;
    Section* current = nullptr;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            const std::string name = Trim(t.substr(1, t.size() - 2));
            current = nullptr;
            for (auto& s : ini.sections_)
                if (platform::SameTextAscii(s.name, name)) current = &s;
            if (current == nullptr) {
                ini.sections_.push_back({name, {}});
                current = &ini.sections_.back();
            }
        } else if (const size_t eq = t.find('='); eq != std::string::npos && current != nullptr && t[0] != ';') {
            const std::string key = Trim(t.substr(0, eq));
            bool known = false;
            for (const auto& e : current->entries) known |= platform::SameTextAscii(e.first, key);
            if (!known) current->entries.emplace_back(key, Trim(t.substr(eq + 1)));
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
