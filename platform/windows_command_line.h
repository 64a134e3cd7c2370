// How one argument is written into a Windows command line so that the
// program started reads it back exactly: the rules of CommandLineToArgvW
// (and of the C runtime's own split) for a program, and cmd.exe's for a
// batch file. Pure text rules (UTF-8 in and out: every character they look
// at is ASCII), so that they are the same wherever they are tested.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// For a program: as it stands when it holds no blank, tab, line break or
// '"' (and is not empty); else in quotes, a '"' written \" and the
// backslashes before a '"' or the closing quote doubled.
inline std::string QuotedForProgram(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

// What cmd.exe cannot carry to a batch file as given: a '"' (it ends the
// quoting), a '%' (cmd expands variables even inside quotes) and control
// characters (a line break ends the command).
inline bool BatchCannotCarry(std::string_view argument) {
    for (char c : argument)
        if (c == '"' || c == '%' || (static_cast<unsigned char>(c) < 0x20 && c != '\t')) return true;
    return false;
}

// For a batch file (an argument BatchCannotCarry refuses aside): in quotes
// when it is empty or holds a blank, a tab, one of the separators , ; = of
// batch arguments or a character cmd.exe acts on (& | < > ^ ( ) !), where
// cmd.exe takes it literally; the batch file reads it as %~1.
inline std::string QuotedForBatch(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t,;=&|<>^()!") == std::string_view::npos)
        return std::string(argument);
    std::string quoted;
    quoted.reserve(argument.size() + 2);
    quoted += '"';
    quoted += argument;
    quoted += '"';
    return quoted;
}

}  // namespace platform
