/*
 * Reads the INI text that tells the engine where its payload lies, and checks it before use. Load
 * fetches the bytes and Parse turns them into sections of key and value pairs; the look-ups all go
 * through Find and compare names with SameName. ReadHandOff builds on them and either returns a
 * filled THandOff or throws Exception with the file's path in the message.
 */
#include "engine/handoff.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/exceptions.h"
#include "platform/run_command.h"

namespace engine {

namespace {

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, whatever the locale; bytes above 127 must match exactly.
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    // Rejects trailing text ("12x" stops at the x) and overflow, which strtoll reports only
    // through errno, hence the reset before the call. value is overwritten even when the result is
    // false.
    return *end == '\0' && errno == 0;
}

}  // namespace

// A file that can't be opened gives an object without sections, not an error.
TIniText TIniText::Load(const std::string& nativePath) {
    std::ifstream in(std::filesystem::path(nativePath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

TIniText TIniText::Parse(const std::string& text) {
    TIniText ini;
    Section* current = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            const std::string name = Trim(t.substr(1, t.size() - 2));
            current = nullptr;
            // A repeated heading, in whatever case, continues the section already stored.
            for (auto& s : ini.sections_)
                if (SameName(s.name, name)) current = &s;
            if (current == nullptr) {
                ini.sections_.push_back({name, {}});
                // Taken anew after push_back, which may move the sections and leave older pointers
                // dangling.
                current = &ini.sections_.back();
            }
        } else if (const size_t eq = t.find('='); eq != std::string::npos && current != nullptr && t[0] != ';') {
            // Splits at the first equals sign: "a = b=c" gives key a and value b=c. Entries ahead
            // of the first heading never get here.
            const std::string key = Trim(t.substr(0, eq));
            bool known = false;
            for (const auto& e : current->entries) known |= SameName(e.first, key);
            // The first of several equal keys wins; later ones are dropped.
            if (!known) current->entries.emplace_back(key, Trim(t.substr(eq + 1)));
        }
    }
    return ini;
}

const TIniText::Section* TIniText::Find(const std::string& section) const {
    for (const auto& s : sections_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

bool TIniText::HasSection(const std::string& section) const { return Find(section) != nullptr; }

bool TIniText::HasKey(const std::string& section, const std::string& key) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (SameName(e.first, key)) return true;
    return false;
}

std::string TIniText::Value(const std::string& section, const std::string& key, const std::string& fallback) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (SameName(e.first, key)) return e.second;
    return fallback;
}

std::vector<std::pair<std::string, std::string>> TIniText::Entries(const std::string& section) const {
    const Section* s = Find(section);
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

std::string THandOff::Folder() const {
    // Made absolute first, because a bare file name has an empty parent path.
    std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(Path)).parent_path();
    return folder.string();
}

THandOff ReadHandOff(const std::string& nativePath) {
    // Load stays silent about an unreadable file, so this probe keeps that case apart from a
    // missing [Params].
    std::ifstream probe(std::filesystem::path(nativePath), std::ios::binary);
    if (!probe) throw Exception(nativePath + ": cannot read the hand-off file: " + std::strerror(errno));
    probe.close();
    const TIniText ini = TIniText::Load(nativePath);
    if (!ini.HasSection("Params")) throw Exception(nativePath + ": no [Params] section (not a hand-off file)");
    // Value would return its fallback for an absent key, so presence is checked up front. An empty
    // Source, ReadMe or Temp passes; an empty Start or Size fails in ParseNumber.
    for (const char* key : {"Start", "Size", "Source", "ReadMe", "Temp"})
        if (!ini.HasKey("Params", key)) throw Exception(nativePath + ": [Params] has no " + key + "= key");
    THandOff h;
    h.Path = nativePath;
    h.Source = platform::HandOffText(ini.Value("Params", "Source"));
    h.ReadMe = platform::HandOffText(ini.Value("Params", "ReadMe"));
    h.Temp = platform::HandOffText(ini.Value("Params", "Temp"));
    const std::string start = ini.Value("Params", "Start"), size = ini.Value("Params", "Size");
    // Start may be 0, but Size must be at least 1.
    if (!ParseNumber(start, h.Start) || !ParseNumber(size, h.Size) || h.Start < 0 || h.Size <= 0)
        throw Exception(nativePath + ": the hand-off file names no payload (Start=" + start + ", Size=" + size + ")");
    return h;
}

}  // namespace engine
