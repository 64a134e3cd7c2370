// Whether a terminal is there to draw on, decided once for every program
// that draws on standard error (setup32's window, the stock engine's line).
#pragma once

namespace platform::posix {

// Standard error is a terminal that takes the cursor movements the
// drawings use: a tty, with TERM set and not "dumb".
bool ErrorsTakeCursorMovements();

// The width of the terminal on standard error; 0 when it does not say.
int ErrorTerminalColumns();

}  // namespace platform::posix
