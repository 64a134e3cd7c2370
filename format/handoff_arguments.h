// How one of the setup's own arguments is written as a value of the
// hand-off file's [Arguments] section (format/handoff_keys.h), so that every
// INI reader hands back exactly the bytes given: what readers drop, cut or
// convert is written %XX (two upper-case hex digits of the byte): every
// byte below 0x20, 0x7F and above, '%', the quotes '"' and '\'' (which
// readers strip around a value), ';' and '#' (comment marks to some), and a
// blank at either end (readers trim them). The value is then plain
// printable ASCII, the same in every code page.
#pragma once

#include <string>

namespace setup_format {

std::string EncodeHandOffArgument(const std::string& argument);

// false for a '%' not followed by two hex digits (the text was not made by
// EncodeHandOffArgument).
bool DecodeHandOffArgument(const std::string& value, std::string& argument);

}  // namespace setup_format
