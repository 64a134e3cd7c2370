#include "format/handoff_arguments.h"

namespace setup_format {

namespace {

bool Escaped(unsigned char c) {
    return c < 0x20 || c >= 0x7F || c == '%' || c == '"' || c == '\'' || c == ';' || c == '#';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string EncodeHandOffArgument(const std::string& argument) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string value;
    value.reserve(argument.size());
    for (size_t i = 0; i < argument.size(); ++i) {
        const auto c = static_cast<unsigned char>(argument[i]);
        const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == argument.size());
        if (Escaped(c) || edgeBlank) {
            value += '%';
            value += kHex[c >> 4];
            value += kHex[c & 0x0F];
        } else {
            value += static_cast<char>(c);
        }
    }
    return value;
}

bool DecodeHandOffArgument(const std::string& value, std::string& argument) {
    argument.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            argument += value[i];
            continue;
        }
        const int high = i + 1 < value.size() ? HexValue(value[i + 1]) : -1;
        const int low = i + 2 < value.size() ? HexValue(value[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        argument += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace setup_format
