// libFuzzer target for quarry's checks of a setup's stub, archive and
// engine, the script's [Languages] reading among them. See fuzz/README.md.
//
// Input: bytes 0..1 (little-endian) the stub's length, cut to what the
// input holds; then the stub's bytes, and the rest is the setup archive.
// The stub is examined, its finding made; the archive's findings (the
// engine expanded and checked, install.ini expanded and its language files
// looked for) and the finding about the archive's bytes taken as an
// engine's are asked for.
//
// Every run must end normally: a damaged archive or script is a finding,
// never an escaped exception, and no finding is empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "tools/quarry/setup_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t stubLength = std::min<size_t>(static_cast<size_t>(data[0] | data[1] << 8), size - 2);
    const std::vector<uint8_t> stubBytes(data + 2, data + 2 + stubLength);
    const std::vector<uint8_t> archiveBytes(data + 2 + stubLength, data + size);

    const TStubFacts stub = ExamineStub(stubBytes.data(), stubBytes.size());
    const std::string system = stub.System();
    if (!system.empty() && system != "linux" && system != "win32" && system != "win64") std::abort();
    if (stub.HasNote() != StubFinding(stub, "stub").empty()) std::abort();

    TMemoryStream archive(archiveBytes);
    for (const std::string& finding : ArchiveFindings(archive, stub))
        if (finding.empty()) std::abort();
    (void)EngineFinding(archiveBytes, stub, "engine");
    return 0;
}
