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

// Raises ESetupLayout when a block appended to stub would not be the one
// the bootstrapper finds: the stub is no executable image whose end its
// headers give, its file is shorter than that end, or a marker lies between
// the end and the appended block (the scan would take that one).
void CheckStub(const std::vector<uint8_t>& stub);

// Raises ESetupLayout unless the stream, from its position on, starts with
// an archive header (signature and multi-file type).
void CheckArchiveStart(TStream& archive);

// Writes stub, block header, archiveLength bytes of archive and
// payloadLength bytes of payload (none when payload is null), then, when
// seal is set, the seal over the block (format/seal_layout.h). Checks the
// stub and that the lengths and the payload's offset fit in int32 first.
void WriteSetup(TStream& out, const std::vector<uint8_t>& stub, TStream& archive,
                int64_t archiveLength, TStream* payload, int64_t payloadLength, bool seal = true);

}  // namespace packer
