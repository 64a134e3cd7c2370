// Letter case as this system folds it: only the letters A-Z and a-z, the
// same on every system and in every locale (member names, script keys and
// the hand-off file's sections all compare this way).
#pragma once

#include <string>

namespace platform {

constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

inline std::string UpperAscii(std::string s) {
    for (char& c : s) c = UpperAscii(c);
    return s;
}

// True when a and b differ at most in the case of the letters A-Z.
inline bool SameTextAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

}  // namespace platform
