#include "tools/quarry/commands.h"
int CmdList(const Args&) { return 2; }
int CmdTest(const Args&) { return 2; }
int CmdExtract(const Args&) { return 2; }
