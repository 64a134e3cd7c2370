// libFuzzer target for quarry list, test and extract given a setup file:
// its archive, or with --payload its payload (a tar stream, stored or
// compressed by zstd or xz, or an archive). See fuzz/README.md.
//
// Input: 1 byte of options, then the file's bytes, written to a file that
// the command is run on as the command line runs it. The options byte:
//   bits 0-1  the command: 0 list, 1 test, 2 and 3 extract
//   bit 2     --payload
//   bits 3-4  the verbosity: 1 quiet, 2 verbose, else normal
//   bit 5     extract's -C DIR given relative to the current directory
//   bits 6-7  extract's NAMEs: none, or one of three selections
// extract writes into the chosen directory of a sandbox holding traps
// (fuzz/extract_sandbox.h): anything that appears, changes or vanishes
// outside it, or a link made inside it that leads out, is a finding.
//
// Every run must end with the command's status, 0 or 1: a damaged stub,
// block, seal, archive or tar stream is a message, never an escaped
// exception. Status 0 on an executable image says setup32 would read it:
// its locator finds a whole block whose seal is not bad; with --payload the
// file must be such a setup. What the commands print goes to the null
// device (fuzz/run.sh closes standard error, as for info).
//
// Inputs that would write or decode more than a few MiB (members claiming
// more than 1 MiB, a payload that decodes to more than 8 MiB) are passed
// over by test and extract: their size, not their form, would be the test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "format/archive_format.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "fuzz/extract_sandbox.h"
#include "fuzz/quiet_stdout.h"
#include "fuzz/scratch_file.h"
#include "platform/stream.h"
#include "solid/solid_source.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/read_target.h"
#include "tools/quarry/setup_block.h"

namespace fs = std::filesystem;

namespace {

// Whether the command's input is small enough to expand here: what
// OpenReadTarget places (an archive's members' claims, a tar payload's
// decoded length). A file it refuses is small: the command refuses it too.
bool WithinLimits(const std::string& path, bool payload) {
    try {
        const TReadTarget target = OpenReadTarget(path, -1, -1, payload);
        TWindowStream window = target.Window();
        if (target.tar) {
            std::unique_ptr<TByteSource> source =
                solid::OpenSource(window, static_cast<uint64_t>(target.length), target.compression);
            std::vector<uint8_t> buffer(64 * 1024);
            int64_t decoded = 0;
            for (size_t n; (n = source->Read(buffer.data(), buffer.size())) > 0;)
                if ((decoded += static_cast<int64_t>(n)) > (8 << 20)) return false;
            return true;
        }
        std::vector<uint8_t> image(static_cast<size_t>(target.length));
        window.SetPosition(0);
        image.resize(static_cast<size_t>(std::max<int32_t>(window.Read(image.data(), static_cast<int32_t>(image.size())), 0)));
        TQuarry scanner;
        scanner.OnRecognize = [](const std::string&, bool& r) { r = true; };
        return ClaimsAtMost(scanner, image, 1 << 20);
    } catch (const Exception&) {
        return true;
    }
}

// Status 0 on an executable image: setup32's own tests of it pass.
void CheckReadable(const uint8_t* data, size_t size, bool payload) {
    const bool archive = size >= sizeof archive_format::kSignature &&
                         std::memcmp(data, archive_format::kSignature, sizeof archive_format::kSignature) == 0;
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    if (archive || !IsExecutableImage(stream)) {
        if (payload) std::abort();  // --payload reads only setups
        return;
    }
    std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
    const setup_format::TPayloadInfo found = setup_format::FindPayload(stream, buffer.data());
    if (!found.Found || !setup_format::PayloadIsWhole(found, static_cast<int64_t>(size))) std::abort();
    if (setup_format::CheckSeal(stream, found, buffer.data(), payload_layout::kChunkSize, {}).State ==
        setup_format::TSealState::Bad)
        std::abort();
    if (payload && found.PayloadLength == 0) std::abort();
}

// Names extract is given: those of the seeds' members, in the forms a user
// types them, and one that no member has.
const std::vector<std::vector<std::string>> kSelections = {
    {}, {"bin"}, {"./bin/tool", "nothere"}, {"<Temp>/install.ini"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    ++data;
    --size;
    static const TFuzzScratchFile scratch("setup_read_fuzz", ".run");
    const std::string path = scratch.Path().string();
    scratch.Write(data, size);
    const int command = options & 3;
    const bool payload = (options & 4) != 0;
    const int v = (options >> 3) & 3;
    const TVerbosity verbosity = v == 1 ? TVerbosity::kQuiet : v == 2 ? TVerbosity::kVerbose : TVerbosity::kNormal;
    if (command != 0 && !WithinLimits(path, payload)) return 0;

    int status = -1;
    auto run = [&](const auto& body) {
        try {
            status = WithStdoutDiscarded(body);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "escaped: %s\n", e.what());
            std::abort();
        }
    };
    if (command == 0) {
        ListOptions o;
        o.verbosity = verbosity;
        o.payload = payload;
        o.archive = path;
        run([&] { return CmdList(o); });
    } else if (command == 1) {
        TestOptions o;
        o.verbosity = verbosity;
        o.payload = payload;
        o.archive = path;
        run([&] { return CmdTest(o); });
    } else {
        ExtractOptions o;
        o.verbosity = verbosity;
        o.payload = payload;
        o.archive = path;
        o.names = kSelections[options >> 6];
        std::string problem;
        const bool inside = WriteInSandbox(
            [&](const std::string& chosen) {
                o.dir = (options & 0x20) != 0 ? "b/out" : chosen;
                run([&] { return CmdExtract(o); });
            },
            problem);
        if (!inside) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::abort();
        }
    }
    if (status != 0 && status != 1) std::abort();
    if (status == 0) CheckReadable(data, size, payload);
    return 0;
}
