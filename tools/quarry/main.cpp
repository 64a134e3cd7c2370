// quarry: list, test, extract, pack and make setups from the command line.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/quarry/commands.h"

namespace {

void Usage(FILE* f) {
    std::fputs(
        "usage: quarry COMMAND [OPTIONS] ...\n"
        "\n"
        "commands:\n"
        "  list        show an archive's members\n"
        "  test        expand every member in memory and verify its checksum\n"
        "  extract     write an archive's members to files\n"
        "  pack        make an archive from files and directories\n"
        "  make-setup  append an archive (and a payload) to a setup stub\n"
        "  info        show the block appended to a setup executable\n"
        "\n"
        "'quarry COMMAND --help' describes each command.\n",
        f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const char* cmd = argv[1];
    Args args(argv + 2, argv + argc);
    try {
        if (!std::strcmp(cmd, "list")) return CmdList(args);
        if (!std::strcmp(cmd, "test")) return CmdTest(args);
        if (!std::strcmp(cmd, "extract")) return CmdExtract(args);
        if (!std::strcmp(cmd, "pack")) return CmdPack(args);
        if (!std::strcmp(cmd, "make-setup")) return CmdMakeSetup(args);
        if (!std::strcmp(cmd, "info")) return CmdInfo(args);
        if (!std::strcmp(cmd, "--help") || !std::strcmp(cmd, "-h") || !std::strcmp(cmd, "help")) {
            Usage(stdout);
            return 0;
        }
        std::fprintf(stderr, "quarry: unknown command '%s'\n", cmd);
        Usage(stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarry: %s\n", e.what());
        return 1;
    }
}
