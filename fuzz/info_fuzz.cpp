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
// exception. Status 0 says setup32 would run the file, so setup32's own
// tests of it must pass: its locator finds a whole block, whose seal is
// not bad.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "fuzz/quiet_stdout.h"
#include "fuzz/scratch_file.h"
#include "platform/stream.h"
#include "tools/quarry/commands.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzScratchFile scratch("info_fuzz", ".exe");
    const fs::path& path = scratch.Path();
    scratch.Write(data, size);
    InfoOptions o;
    o.setup = path.string();
    const int status = WithStdoutDiscarded([&] { return CmdInfo(o); });
    if (status != 0 && status != 1) std::abort();
    if (status == 0) {
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
        const setup_format::TPayloadInfo found = setup_format::FindPayload(stream, buffer.data());
        if (!found.Found || !setup_format::PayloadIsWhole(found, static_cast<int64_t>(size))) std::abort();
        const setup_format::TSealInfo seal =
            setup_format::CheckSeal(stream, found, buffer.data(), payload_layout::kChunkSize, {});
        if (seal.State == setup_format::TSealState::Bad) std::abort();
    }
    return 0;
}
