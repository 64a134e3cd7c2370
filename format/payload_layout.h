// Layout of the block appended behind the setup executable: the marker, the
// archive length and the payload length (signed 32-bit little-endian), then
// the archive and the payload. The bootstrapper finds the block by scanning
// its own file from the end of its executable image (format/image_end.h);
// the packing tools lay setups out to match.
#pragma once

#include <array>
#include <cstdint>

namespace payload_layout {

constexpr int kMarkerLength = 5;
constexpr int kBlockHeaderSize = 13;  // marker + ArchiveLength + PayloadLength

// The marker "VlT_!", assembled at run time: no program that uses it carries
// its five bytes in its image, where a scan could take them for a block.
inline std::array<uint8_t, kMarkerLength> Marker() {
    constexpr uint8_t kMask = 0x5A;
    static constexpr uint8_t kMasked[kMarkerLength] = {
        'V' ^ kMask, 'l' ^ kMask, 'T' ^ kMask, '_' ^ kMask, '!' ^ kMask};
    volatile uint8_t mask = kMask;  // keeps the compiler from folding it back
    std::array<uint8_t, kMarkerLength> m{};
    for (int i = 0; i < kMarkerLength; ++i) m[i] = static_cast<uint8_t>(kMasked[i] ^ mask);
    return m;
}

// Bytes asked for by each read of the scan and of the archive copy.
constexpr int32_t kChunkSize = 32000;
// The one work buffer of the start message: a chunk and one byte more.
constexpr int32_t kWorkBufferSize = 32001;
// Consecutive scan reads overlap by this much, so a marker cut by the end of
// one read is found at the start of the next.
constexpr int32_t kChunkOverlap = 5;
// A read shorter than this is not searched and ends the scan.
constexpr int32_t kSmallestSearchedRead = 7;

}  // namespace payload_layout
