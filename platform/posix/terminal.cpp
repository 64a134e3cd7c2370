/*
 * Tests whether standard error, not standard output, can be drawn on and how wide it is, so
 * redirecting standard output alone changes neither answer.
 */
#include "platform/posix/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::posix {

bool ErrorsTakeCursorMovements() {
    if (::isatty(STDERR_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int ErrorTerminalColumns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

}  // namespace platform::posix
