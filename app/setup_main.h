// The program's entry, the same on every system: the system's own entry
// (app/<system>/main.cpp) makes the platform objects and calls this.
#pragma once

#include "platform/host.h"

namespace setup {

// Sets the title, creates Form1 and runs the message loop; returns the
// loop's exit status.
int SetupMain(platform::THost& host);

}  // namespace setup
