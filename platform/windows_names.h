// Names Windows keeps for its devices: a file called so, with any
// extension, in any letter case and with trailing dots or blanks, opens the
// device instead (NUL.txt, aux, COM1.log, "con ."). Pure text rules, so that
// the Windows build refuses such members and the packing side, on any
// system, refuses them for a Windows target.
#pragma once

#include <string_view>

namespace platform {

// True when one path segment (no separator in it) is a device name there.
inline bool IsWindowsDeviceName(std::string_view segment) {
    // What Windows looks at: the part before the first dot, blanks and dots
    // at its end dropped.
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    auto is = [&](std::string_view name) {
        if (stem.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (upper(stem[i]) != name[i]) return false;
        return true;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return true;
    // COM1-COM9, LPT1-LPT9, and with the superscript digits ¹ ² ³ (UTF-8).
    if (stem.size() == 4 || stem.size() == 5) {
        const bool com = upper(stem[0]) == 'C' && upper(stem[1]) == 'O' && upper(stem[2]) == 'M';
        const bool lpt = upper(stem[0]) == 'L' && upper(stem[1]) == 'P' && upper(stem[2]) == 'T';
        const std::string_view digit = stem.substr(3);
        const bool number = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
                            digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
        if ((com || lpt) && number) return true;
    }
    return false;
}

// True when any segment of a path ('/' or '\' separated) is a device name.
inline bool HasWindowsDeviceName(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (IsWindowsDeviceName(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace platform
