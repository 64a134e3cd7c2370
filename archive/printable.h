// A member's name or a path as the tools and the engines show it to the
// user, in a message or a listing: control characters (a newline in a
// member name, say) are shown escaped, never raw, so that a hostile name
// cannot forge a line of output or move the terminal's cursor.
#pragma once

#include <string>

std::string Printable(const std::string& text);
