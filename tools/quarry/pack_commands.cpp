// Placeholder until the packing side lands.
#include <cstdio>

#include "tools/quarry/commands.h"

static int NotYet(const char* what) {
    std::fprintf(stderr, "quarry: %s is not available yet\n", what);
    return 2;
}
int CmdPack(const Args&) { return NotYet("pack"); }
int CmdMakeSetup(const Args&) { return NotYet("make-setup"); }
int CmdInfo(const Args&) { return NotYet("info"); }
