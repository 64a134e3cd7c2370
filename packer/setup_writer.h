// Setups: a stub executable followed by the appended block (marker, archive
// length, payload length, archive, payload). Laying one out, and finding the
// block again exactly as the bootstrapper will.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace packer {

// A stub or input that cannot make a setup the bootstrapper can read.
class ESetupLayout : public Exception {
public:
    using Exception::Exception;
};

struct SetupBlock {
    bool found = false;
    bool nothingRead = false;  // the file ends at or before the scan start
    int64_t markerOffset = 0;
    int32_t archiveLength = 0;
    int32_t payloadLength = 0;
    int64_t payloadStart = 0;  // markerOffset + 13 + archiveLength
};

// Scans file from the scan start in overlapping chunk reads; the first
// marker wins. Lengths cut short by the end of the file keep zero bytes in
// their missing high part, as the bootstrapper reads them.
SetupBlock FindSetupBlock(TStream& file);

// Raises ESetupLayout when a block appended to stub would not be found:
// the stub is shorter than the scan start, or it holds the marker at or
// after the scan start (the bootstrapper would take that one).
void CheckStub(const std::vector<uint8_t>& stub);

// Raises ESetupLayout unless the stream, from its position on, starts with
// an archive header (signature and multi-file type).
void CheckArchiveStart(TStream& archive);

// Writes stub, block header, archiveLength bytes of archive and
// payloadLength bytes of payload (none when payload is null). Checks the
// stub and that the lengths and the payload's offset fit in int32 first.
void WriteSetup(TStream& out, const std::vector<uint8_t>& stub, TStream& archive,
                int64_t archiveLength, TStream* payload, int64_t payloadLength);

}  // namespace packer
