// The subcommands of the quarry tool. Each takes its own arguments (without
// the command name) and returns the process exit status.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int CmdList(const Args& args);
int CmdTest(const Args& args);
int CmdExtract(const Args& args);
int CmdPack(const Args& args);
int CmdMakeSetup(const Args& args);
int CmdInfo(const Args& args);
