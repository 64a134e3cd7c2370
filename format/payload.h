// The appended block: finding it behind a setup's executable image. The
// bootstrapper and the packing tools use this one locator, so a setup the
// tools accept is one the bootstrapper finds.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace setup_format {

struct TPayloadInfo {
    bool Found = false;
    bool NothingRead = false;     // the first read at the scan start yielded nothing
    int32_t MarkerOffset = 0;
    int32_t ArchiveLength = 0;
    int32_t PayloadLength = 0;
    int32_t PayloadStart = 0;     // MarkerOffset + 13 + ArchiveLength
};

// Scans stream from scanStart in reads of 32000 bytes that overlap by 5
// bytes; the first marker wins; a read of 6 bytes or fewer ends the scan.
// On a find the stream stands on the first archive byte. buffer holds at
// least kWorkBufferSize bytes. A marker beyond the 32-bit offsets of the
// block's fields is not found.
TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer, int64_t scanStart);

// The same, from the scan start of the image in stream (its ImageEnd); an
// image whose end cannot be determined yields nothing found.
TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer);

// True when the block is whole: both lengths non-negative and the file at
// least as long as the marker, the archive and the payload together.
bool PayloadIsWhole(const TPayloadInfo& info, int64_t fileSize);

}  // namespace setup_format
