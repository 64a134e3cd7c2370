// Finding a setup's block as the bootstrapper finds it: the first marker
// behind the end of the stub's image (format/payload.h), and the seal behind
// the payload (format/seal.h). quarry info shows what it finds; list, test
// and extract read the archive or the payload it places.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "platform/stream.h"

struct TSetupBlock {
    int64_t scanStart = 0;  // where the image's headers say it ends; the scan begins here
    setup_format::TPayloadInfo found;
    // The stub's image: up to its headers' end, or the marker when that lies earlier.
    int64_t ImageEnd() const { return std::min<int64_t>(scanStart, found.MarkerOffset); }
    int64_t ArchiveStart() const { return int64_t(found.MarkerOffset) + payload_layout::kBlockHeaderSize; }
};

// Whether file holds an executable image whose headers give its end (a
// stub, with or without a block behind it).
bool IsExecutableImage(TStream& file);

// Looks for the block in file. False, with why set ("not an executable image
// whose headers give its end", "no setup block found ..."), when there is none.
bool LocateSetupBlock(TStream& file, TSetupBlock& block, std::string& why);

// Why setup32 would refuse the block as a corrupt file ("" when it would
// not): a negative length, or more bytes claimed than the file holds.
std::string BlockDamage(const TSetupBlock& block, int64_t fileSize);

// The seal's state as a line of text: "absent", "good (CRC-32 …)", "bad (…)".
std::string SealShown(const setup_format::TSealInfo& seal);
