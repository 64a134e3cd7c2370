/*
 * Finds the block appended behind an executable image by scanning for its marker, then reads the
 * two lengths after it and works out where the payload starts. A find proves only that the marker
 * is there: the lengths may be negative or run past the end of the file. PayloadIsWhole is the
 * test for that and has to come before the lengths are relied on.
 */
#include "format/payload.h"

#include <algorithm>

#include "format/byte_order.h"
#include "format/image_end.h"
#include "format/payload_layout.h"

namespace setup_format {

namespace layout = payload_layout;

namespace {
constexpr int64_t kInt32Max = 0x7FFFFFFF;
}  // namespace

TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer, int64_t scanStart) {
    TPayloadInfo info;
    const auto marker = layout::Marker();
    int64_t position = scanStart;
    int64_t markerOffset = 0;
    for (bool first = true;; first = false) {
        stream.SetPosition(position);
        int32_t n = stream.Read(buffer, layout::kChunkSize);
        if (n <= 0) {
            // Tells an empty stretch at the scan start from a scan that read data and found no
            // marker.
            info.NothingRead = first;
            return info;
        }
        if (n < layout::kSmallestSearchedRead) return info;
        // A full read of 32000 bytes tests positions 0 to 31994, and the next read starts at
        // 31995, so no position is missed or tested twice.
        for (int32_t p = 0; p <= n - (layout::kSmallestSearchedRead - 1); ++p) {
            int i = 0;
            while (i < layout::kMarkerLength && buffer[p + i] == marker[i]) ++i;
            if (i == layout::kMarkerLength) {
                info.Found = true;
                markerOffset = position + p;
                break;
            }
        }
        if (info.Found) break;
        position += n - layout::kChunkOverlap;
    }
    if (markerOffset > kInt32Max - layout::kBlockHeaderSize) {
        info.Found = false;  // its offsets would not fit the block's fields
        return info;
    }
    info.MarkerOffset = static_cast<int32_t>(markerOffset);
    stream.SetPosition(markerOffset + layout::kMarkerLength);
    // Lengths cut short by the end of the file keep zero high bytes.
    uint8_t lengths[8] = {};
    stream.Read(lengths, 4);
    stream.Read(lengths + 4, 4);
    info.ArchiveLength = byte_order::GetI32(lengths);
    info.PayloadLength = byte_order::GetI32(lengths + 4);
    int64_t payloadStart = stream.Position() + info.ArchiveLength;
    // A marker at 1000 and an archive of 500 bytes give 1013 + 500 = 1513. A sum beyond 32 bits is
    // clamped instead of wrapping.
    info.PayloadStart = static_cast<int32_t>(std::clamp<int64_t>(payloadStart, INT32_MIN, kInt32Max));
    return info;
}

TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer) {
    int64_t start = ImageEnd(stream);
    if (start < 0) return TPayloadInfo{};
    return FindPayload(stream, buffer, start);
}

bool PayloadIsWhole(const TPayloadInfo& info, int64_t fileSize) {
    if (!info.Found || info.ArchiveLength < 0 || info.PayloadLength < 0) return false;
    // Recomputed in 64 bits from MarkerOffset, because PayloadStart may have been clamped. The
    // payload's start must fit 32 bits, its end need not, and bytes behind the block are allowed.
    int64_t end = int64_t{info.MarkerOffset} + layout::kBlockHeaderSize + info.ArchiveLength +
                  info.PayloadLength;
    return int64_t{info.MarkerOffset} + layout::kBlockHeaderSize + info.ArchiveLength <= kInt32Max &&
           end <= fileSize;
}

}  // namespace setup_format
