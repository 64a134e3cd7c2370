// Layout of the block appended behind the setup executable: the marker, the
// archive length and the payload length (signed 32-bit little-endian), then
// the archive and the payload. The bootstrapper finds the block by scanning
// its own file from kScanStart; the packing tools lay setups out to match.
#pragma once

#include <cstdint>

namespace payload_layout {

constexpr char kMarker[] = "VlT_!";
constexpr int kMarkerLength = 5;
constexpr int kBlockHeaderSize = 13;  // marker + ArchiveLength + PayloadLength

// First file offset the scan reads. It lies behind every copy of the marker
// in the executable image and not behind the image's end, so a block must
// begin at or after it and the image may hold no marker from here on.
constexpr int32_t kScanStart = 210000;
// Bytes asked for by each read of the scan and of the archive copy.
constexpr int32_t kChunkSize = 32000;
// Consecutive scan reads overlap by this much, so a marker cut by the end of
// one read is found at the start of the next.
constexpr int32_t kChunkOverlap = 5;
// A read shorter than this is not searched and ends the scan.
constexpr int32_t kSmallestSearchedRead = 7;

static_assert(sizeof kMarker == kMarkerLength + 1);

}  // namespace payload_layout
