// Running the program an installer author names (the stock engine's
// [Stock Engine] Run= command) and telling the user of an engine's own
// failure: the two things the stock engine needs from the system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs commandLine (UTF-8 text, as the author wrote it) with directory (a
// native path) as its working directory, waits for it and returns its exit
// status. Linux: through /bin/sh -c, so the author's quoting, redirections
// and variables work as in a terminal, the program run as the payload's
// modes have it; a program ended by signal N gives 128 + N, and SIGINT, SIGTERM and
// SIGHUP that reach the engine are passed on to it. Windows:
// CreateProcessW; a .bat or .cmd runs through the system's cmd.exe /c;
// it, and a command that starts cmd itself, runs from directory or its
// short form, whichever holds none of the characters
// cmd.exe reads as more than a path (& | < > ^ % ! ( ) " ; and the blank),
// else it is refused (Exception, saying why and what to do). A console
// program gets a console of its own when the engine has none.
// Raises Exception with the system's reason when it cannot be started.
//
// arguments (the setup's own, UTF-8) follow the command's words, each
// reaching the program exactly as given. Linux: as the shell's positional
// parameters, the command run as COMMAND "$@" (so they go to its last
// simple command and are never read as shell text). Windows: quoted by the
// rules of CommandLineToArgvW for a program; for a batch file (or a
// command that starts cmd) by cmd.exe's (platform/windows_command_line.h:
// the batch file reads them as %~1 ...),
// and one that cmd.exe cannot carry (a '"', a '%', a line break) is refused
// with an Exception that names it, before anything is started.
int RunCommandLine(const std::string& commandLine, const std::string& directory,
                   const std::vector<std::string>& arguments = {});

// Tells the user of an engine's own failure: a line on standard error, and
// on Windows a message box as well (the console an engine started by
// setup32 gets closes with it); on Linux without a terminal on standard
// error, the desktop's dialog and the system log as well
// (platform/posix/desktop_report.h).
void ReportFailure(const std::string& caption, const std::string& message);

// The program's arguments after its name, in the core's form (UTF-8).
// Windows: the whole wide command line behind the program's name is the one
// argument (setup32 hands the hand-off path on unquoted, blanks and all),
// without the quotes of a path quoted by hand.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A value of the hand-off file in the core's form: Windows writes the file
// in the ANSI code page.
std::string HandOffText(const std::string& text);

// The install folder the stock engine's script names ([Stock Engine]
// Target=), with the folders of the user it may start from filled in:
// Linux a leading "~" and $HOME (or ${HOME}); Windows %LOCALAPPDATA%,
// %APPDATA% and %ProgramFiles% (any letter case). Raises Exception, saying
// what to write instead, for another variable, one that is not set, and a
// folder that is not absolute once they are filled in.
std::string ExpandFolderText(const std::string& text);

// The first word of a command line as a shell or Windows would take it:
// quotes removed (a "..." or '...' part keeps its blanks).
std::string FirstWord(const std::string& commandLine);

}  // namespace platform
