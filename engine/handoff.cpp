#include "engine/handoff.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/handoff_arguments.h"
#include "format/handoff_keys.h"
#include "format/stock_engine_ini.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/run_command.h"
#include "platform/stream.h"

namespace engine {

namespace {

// A decimal number, optionally negative, that fits in 64 bits; false for
// anything else. By hand: the C library's strtoll brings its locale-aware
// parser into the stock engine on Windows.
bool ParseNumber(const std::string& text, int64_t& value) {
    size_t i = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    const bool negative = text[0] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::vector<std::string> ReadArguments(const setup_format::TStockEngineIni& ini, const std::string& nativePath) {
    using namespace handoff_keys;
    std::vector<std::string> arguments;
    if (!ini.HasSection(kArgumentsSection)) return arguments;
    const std::string where = nativePath + ": [" + kArgumentsSection + "] ";
    int64_t count = 0;
    const std::string countText = ini.Value(kArgumentsSection, kArgumentCountKey);
    if (!ParseNumber(countText, count) || count < 0 || count > 1 << 20)
        throw Exception(where + "has no usable " + kArgumentCountKey + "= (\"" + countText + "\")");
    for (int64_t i = 1; i <= count; ++i) {
        const std::string key = std::to_string(i);
        if (!ini.HasKey(kArgumentsSection, key)) throw Exception(where + "has no " + key + "= key");
        std::string argument;
        if (!setup_format::DecodeHandOffArgument(ini.Value(kArgumentsSection, key), argument))
            throw Exception(where + key + "= is not an encoded argument");
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace

// The path up to its last separator (the engines carry no std::filesystem:
// it would bring much of the C++ runtime into every setup).
std::string THandOff::Folder() const {
    const size_t slash = Path.find_last_of(platform::ColonNamesDrive() ? "\\/" : "/");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return Path.substr(0, 1);
    return Path.substr(0, slash);
}

THandOff ReadHandOff(const std::string& nativePath) {
    try {
        TFileStream probe(platform::CorePath(nativePath), TFileMode::fmOpenRead);
    } catch (const EFOpenError& e) {
        throw Exception(nativePath + ": cannot read the hand-off file: " + e.Error.Reason);
    }
    const setup_format::TStockEngineIni ini = setup_format::TStockEngineIni::Load(nativePath);
    using namespace handoff_keys;
    if (!ini.HasSection(kSection))
        throw Exception(nativePath + ": no [" + kSection + "] section (not a hand-off file)");
    for (const char* key : kKeys)
        if (!ini.HasKey(kSection, key))
            throw Exception(nativePath + ": [" + kSection + "] has no " + key + "= key");
    THandOff h;
    h.Path = nativePath;
    h.Source = platform::HandOffText(ini.Value(kSection, kKeys[kSource]));
    h.ReadMe = platform::HandOffText(ini.Value(kSection, kKeys[kReadMe]));
    h.Temp = platform::HandOffText(ini.Value(kSection, kKeys[kTemp]));
    const std::string start = ini.Value(kSection, kKeys[kStart]), size = ini.Value(kSection, kKeys[kSize]);
    if (!ParseNumber(start, h.Start) || !ParseNumber(size, h.Size) || h.Start < 0 || h.Size <= 0)
        throw Exception(nativePath + ": the hand-off file names no payload (Start=" + start + ", Size=" + size + ")");
    h.Arguments = ReadArguments(ini, nativePath);
    return h;
}

}  // namespace engine
