// quarry info: what a finished setup holds, found as the bootstrapper finds
// it, and what the checks of make-setup find in it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/pe_manifest.h"
#include "format/seal.h"
#include "platform/native_file.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/read_commands.h"
#include "tools/quarry/setup_block.h"
#include "tools/quarry/setup_checks.h"
#include "tools/quarry/tool_files.h"

namespace fs = std::filesystem;

namespace {

// Prints a report on one finished setup and sums it up in the exit status. CmdInfo opens the file
// once, and the locator, the seal check and the findings all work on that stream and on the block
// the locator filled in. A problem that leaves nothing further to show ends the run through
// Failure, directly or by way of an exception. The others are gathered in findings while the
// report goes on, and a single entry left there at the end makes the status 1.
int Failure(const std::string& problem) {
    std::fprintf(stderr, "quarry info: %s\n", problem.c_str());
    return 1;
}

// The stub's image: its bytes up to the end its headers give.
std::vector<uint8_t> ReadImage(TStream& file, int64_t imageEnd) {
    std::vector<uint8_t> image(static_cast<size_t>(imageEnd));
    // The locator has already moved this stream, so the read must start from an explicit position.
    file.SetPosition(0);
    // An empty vector may have a null data pointer, so a zero-length image skips the read and
    // comes back empty.
    if (!image.empty()) file.ReadBuffer(image.data(), static_cast<int32_t>(image.size()));
    return image;
}

// A Windows setup's execution level as make-setup's --execution-level
// names it, with the manifest's own word.
std::string ExecutionLevelShown(const std::vector<uint8_t>& image) {
    std::string level;
    try {
        level = pe_image::ExecutionLevel(image.data(), image.size());
    } catch (const Exception& e) {
        // An unreadable manifest becomes part of the shown text, so the rest of the report still
        // follows.
        return std::string("unknown (") + e.what() + ")";
    }
    if (level.empty()) return "what the system decides (the manifest asks for no execution level)";
    if (level == pe_image::kLevelUser) return "user (" + level + ")";
    if (level == pe_image::kLevelAdmin) return "admin (" + level + ")";
    // A level that is neither of the two make-setup knows is shown in the manifest's own word, for
    // example highestAvailable.
    return level;
}

}  // namespace

int CmdInfo(const InfoOptions& o) {
    try {
        TInputFile input(o.setup);
        const std::string& setupPath = input.Shown();
        std::unique_ptr<TNativeFileStream> opened;
        try {
            opened = std::make_unique<TNativeFileStream>(fs::path(input.Path()));
        } catch (const Exception& e) {
            // Rethrown as a standard exception, which the handler at the end of the function
            // prints with the command's prefix.
            throw std::runtime_error(e.what());
        }
        TNativeFileStream& file = *opened;
        const int64_t fileSize = file.Size();
        // The bootstrapper's own locator, from the end of the setup's image.
        TSetupBlock located;
        std::string why;
        if (!LocateSetupBlock(file, located, why)) return Failure(setupPath + ": " + why);
        const setup_format::TPayloadInfo& found = located.found;
        std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
        const int64_t imageEnd = located.ImageEnd();
        const std::vector<uint8_t> image = ReadImage(file, imageEnd);
        const TStubFacts stub = ExamineStub(image.data(), static_cast<size_t>(imageEnd));
        std::vector<std::string> findings;
        if (stub.HasNote())
            std::printf("Stub:           setup32 %s for %s\n", stub.noteVersion.c_str(), stub.noteSystem.c_str());
        else
            std::printf("Stub:           no setup32 note\n");
        if (stub.pe) std::printf("Runs as:        %s\n", ExecutionLevelShown(image).c_str());
        // The result may be an empty string, which stands for no finding; those are erased before
        // the findings are counted.
        findings.push_back(StubFinding(stub, "the stub"));

        struct {
            int64_t markerOffset, payloadStart;
            int32_t archiveLength, payloadLength;
        } block{found.MarkerOffset, found.PayloadStart, found.ArchiveLength, found.PayloadLength};
        int64_t archiveStart = located.ArchiveStart();
        std::printf("Marker offset:  %" PRId64 "\n", block.markerOffset);
        std::printf("Archive start:  %" PRId64 "\n", archiveStart);
        std::printf("Archive length: %" PRId32 "\n", block.archiveLength);
        std::printf("Payload length: %" PRId32 "\n", block.payloadLength);
        std::printf("Payload start:  %" PRId64 "\n", block.payloadStart);
        // The next message may go to stderr; flushing first keeps the two in order when both
        // streams end in the same place.
        std::fflush(stdout);
        // The bootstrapper's own test of the block: a setup that fails it
        // gets the corrupt-file message, so info fails it too.
        const std::string claim = BlockDamage(located, fileSize);
        const bool whole = claim.empty();
        if (!whole) {
            std::fprintf(stderr, "quarry info: %s: %s\n", setupPath.c_str(), claim.c_str());
            // A damaged block is still listed if its archive lies within the file. With an archive
            // start of 1000, a length of 500 and a file of 1400 bytes, 1500 exceeds 1400 and the
            // report stops here.
            if (block.archiveLength < 0 || archiveStart + block.archiveLength > fileSize) return 1;
            findings.push_back(claim + ": setup32 refuses the setup as a corrupt file");
        }
        // Stays false for a damaged block, whose seal is not examined; the claim in findings
        // already makes the status 1.
        bool sealBad = false;
        if (whole) {
            const setup_format::TSealInfo seal =
                setup_format::CheckSeal(file, found, buffer.data(), payload_layout::kChunkSize, {});
            std::printf("Seal:           %s\n", SealShown(seal).c_str());
            sealBad = seal.State == setup_format::TSealState::Bad;
        }
        std::printf("\n");
        std::fflush(stdout);
        // The listing's status is kept instead of returned, so that the checks below run even
        // after a failed listing.
        const int listed = ListArchive(input.Path(), setupPath, archiveStart, stdout, block.archiveLength);

        // The window confines the checks to the archive's own bytes, leaving out the stub before
        // it and the payload behind it.
        TWindowStream archive(file, archiveStart, block.archiveLength);
        for (auto& f : ArchiveFindings(archive, stub)) findings.push_back(std::move(f));
        findings.erase(std::remove(findings.begin(), findings.end(), std::string()), findings.end());
        std::printf("\nChecks:         %s\n", findings.empty() ? "passed" : "failed");
        for (const auto& f : findings) std::printf("  - %s\n", f.c_str());
        return listed != 0 || sealBad || !findings.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}
