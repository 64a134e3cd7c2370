// A failure told to a user who started the program from a desktop, where
// standard error reaches no one: shown with the desktop's own dialog
// program, and written to the system log.
#pragma once

#include <string>

namespace platform::posix {

// Whether standard error is a terminal someone reads.
bool ErrorsReachATerminal();

// Shows text (lines apart by '\n') under title with the first dialog
// program found through PATH (zenity, kdialog, xmessage; run with its
// arguments, no shell) when there is a display (DISPLAY or
// WAYLAND_DISPLAY), and waits until it is closed; and writes each line to
// the system log as tag, with logger found through PATH, or through
// syslog(3) (the log's socket) where there is none or it fails.
void ReportOnDesktop(const std::string& tag, const std::string& title, const std::string& text);

}  // namespace platform::posix
