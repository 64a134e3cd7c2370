/*
 * Reads INI text in two ways that give the same answer. Parse builds a list of sections in memory,
 * which the lookups search through Find, while ReadValue walks the file and stops at the first
 * matching key. Both sort their lines with ReadLine, so blanks, comments and headings mean the
 * same to each, and both compare names by SameTextAscii. Load feeds a file through ForEachLine
 * into Parse. A change to how repeated sections or keys are settled has to be made in Parse and
 * ReadValue alike.
 */
#include "format/stock_engine_ini.h"

#include "platform/ascii_case.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace setup_format {

namespace {

// Text of nothing but blanks and tabs gives an empty string; other control characters, a CR among
// them, are kept.
std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Calls line for every line of the file (LF ends one, the last may lack
// it) until it returns false; a missing or unreadable file has none. The
// platform's file calls, not iostreams: an engine carries this reader, and
// iostreams would bring the locale machinery along.
template <typename Line>
void ForEachLine(const std::string& nativePath, Line line) {
    // Holds the start of a line whose LF has not been read yet, so a line may span several reads.
    std::string pending;
    try {
        TFileStream in(platform::CorePath(nativePath), TFileMode::fmOpenRead);
        char buffer[16384];
        for (int32_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                if (!line(pending.substr(start, end - start))) return;
            // Drops the finished lines once per read, not once per line. After "ab\ncd" start is
            // 3, and "cd" waits for the next read.
            pending.erase(0, start);
        }
    } catch (const Exception&) {
        // Lines handed over before a read failed stay with the caller; the unfinished one in
        // pending is dropped.
        return;
    }
    if (!pending.empty()) line(pending);
}

}  // namespace

// Sets name for a section, name and value for an entry, and neither for other lines. The CR goes
// first, as Trim would leave it and hide a closing ']'.
TStockEngineIni::TLine TStockEngineIni::ReadLine(std::string line, std::string& name, std::string& value) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    // Tested before the '=' below, so "[a=b]" is a section named "a=b" and no entry.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        name = Trim(t.substr(1, t.size() - 2));
        return TLine::Section;
    }
    // The first '=' divides, so "Run=x /d=1" gives the value "x /d=1". Finding one also proves t
    // is not empty, which t[0] needs.
    if (const size_t eq = t.find('='); eq != std::string::npos && t[0] != ';') {
        name = Trim(t.substr(0, eq));
        value = Trim(t.substr(eq + 1));
        return TLine::Entry;
    }
    return TLine::Other;
}

TStockEngineIni TStockEngineIni::Load(const std::string& nativePath) {
    std::string text;
    ForEachLine(nativePath, [&](const std::string& line) {
        text += line;
        text += '\n';
        return true;
    });
    return Parse(text);
}

std::string TStockEngineIni::ReadValue(const std::string& nativePath, const std::string& section,
                                       const std::string& key, const std::string& fallback) {
    // Line by line: the first such key of any section of that name is the
    // one Value gives, so nothing before it needs keeping.
    std::string name, value, found = fallback;
    // Entries ahead of the first heading are passed over, as Parse does.
    bool inSection = false;
    ForEachLine(nativePath, [&](const std::string& line) {
        switch (ReadLine(line, name, value)) {
            case TLine::Section:
                // Set anew at each heading, so a later section of the same name is searched too.
                inSection = platform::SameTextAscii(name, section);
                break;
            case TLine::Entry:
                if (inSection && platform::SameTextAscii(name, key)) {
                    // A key with an empty value counts as found: the result is then empty, not the
                    // fallback.
                    found = value;
                    return false;
                }
                break;
            case TLine::Other:
                break;
        }
        return true;
    });
    return found;
}

TStockEngineIni TStockEngineIni::Parse(const std::string& text) {
    TStockEngineIni ini;
    // Points into ini.sections_, which push_back may move, so it is taken afresh at each heading.
    Section* current = nullptr;
    std::string name, value;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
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
                // An entry before any section belongs to none and is dropped.
                if (current == nullptr) break;
                bool known = false;
                // With "Run=a" and then "run=b" in one section, the second is known already and
                // "a" stays.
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
    // A missing section and one without entries both give an empty list; HasSection tells them
    // apart.
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

}  // namespace setup_format
