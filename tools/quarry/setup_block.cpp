/*
 * Locates the setup block behind a stub's image and puts the results into words. LocateSetupBlock
 * takes the image's end from its headers, scans from there and leaves both the position and the
 * payload's description in a TSetupBlock, which BlockDamage then measures against the file's size.
 * BlockDamage and SealShown read no file; they turn facts gathered earlier into text.
 */
#include "tools/quarry/setup_block.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "format/image_end.h"

bool IsExecutableImage(TStream& file) { return setup_format::ImageEnd(file) >= 0; }

bool LocateSetupBlock(TStream& file, TSetupBlock& block, std::string& why) {
    block.scanStart = setup_format::ImageEnd(file);
    if (block.scanStart < 0) {
        why = "not an executable image whose headers give its end";
        return false;
    }
    std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
    block.found = setup_format::FindPayload(file, buffer.data(), block.scanStart);
    if (block.found.Found) return true;
    why = "no setup block found";
    if (block.found.NothingRead)
        why += " (the file is " + std::to_string(file.Size()) + " bytes long; its image ends at offset " +
               std::to_string(block.scanStart) + ")";
    return false;
}

std::string BlockDamage(const TSetupBlock& block, int64_t fileSize) {
    if (setup_format::PayloadIsWhole(block.found, fileSize)) return "";
    // PayloadIsWhole gives no reason, so the lengths are tested again here; when neither is
    // negative, the claim is taken to exceed the file.
    if (block.found.ArchiveLength < 0 || block.found.PayloadLength < 0) return "the block claims a negative length";
    return "the block claims more bytes than the file holds (" + std::to_string(fileSize) + " bytes)";
}

std::string SealShown(const setup_format::TSealInfo& seal) {
    char text[96];
    switch (seal.State) {
        case setup_format::TSealState::Absent:
            return "absent";
        case setup_format::TSealState::Good:
            std::snprintf(text, sizeof text, "good (CRC-32 %08" PRIX32 ")", seal.Stored);
            return text;
        case setup_format::TSealState::Bad:
            break;
    }
    // Tested before the checksums are printed, so a damaged trailer is not shown as a mere
    // mismatch.
    if (seal.TrailerDamaged) return "bad (the trailer is damaged or not behind the payload)";
    std::snprintf(text, sizeof text, "bad (stored CRC-32 %08" PRIX32 ", computed %08" PRIX32 ")", seal.Stored,
                  seal.Computed);
    return text;
}
