// libFuzzer target for the whole of `quarry info` on arbitrary files. See
// fuzz/README.md.
//
// Input: the setup file's bytes, written to a file that info is run on as
// the command line runs it. What info prints goes to the null device; its
// messages on standard error stay (fuzz/run.sh runs this target with
// libFuzzer's -close_fd_mask=2, which keeps the fuzzer's own reports).
//
// Every run must end with info's status, 0 or 1: a damaged stub, block,
// seal, archive or script is a finding or a message, never an escaped
// exception.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/quarry/commands.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path path = [] {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        return fs::temp_directory_path() / ("info_fuzz-" + std::to_string(::getpid()) + ".exe");
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    InfoOptions o;
    o.setup = path.string();
    const int status = CmdInfo(o);
    if (status != 0 && status != 1) std::abort();
    return 0;
}
