// Layout of the seal: a trailer of our own right behind the payload that
// holds the CRC-32 (zlib's polynomial) of every byte from the marker to the
// payload's end. Nothing in the block refers to it, so a bootstrapper that
// knows no seal ignores it and the engine, which reads only the payload's
// place, never sees it.
//
//   offset 0   8 bytes   magic "Q32SEAL" + 0x1A (never holds the marker)
//   offset 8   4 bytes   CRC-32, unsigned little-endian
//   offset 12  4 bytes   the trailer's own length (16), unsigned little-endian
#pragma once

#include <array>
#include <cstdint>

#include "format/byte_order.h"

namespace seal_layout {

constexpr int kMagicLength = 8;
constexpr std::array<uint8_t, kMagicLength> kMagic = {'Q', '3', '2', 'S', 'E', 'A', 'L', 0x1A};
constexpr int kCrcOffset = 8;
constexpr int kLengthOffset = 12;
constexpr int kTrailerSize = 16;

// The trailer for a block whose bytes have the CRC-32 crc.
inline std::array<uint8_t, kTrailerSize> Trailer(uint32_t crc) {
    std::array<uint8_t, kTrailerSize> t{};
    for (int i = 0; i < kMagicLength; ++i) t[i] = kMagic[i];
    byte_order::PutU32(t.data() + kCrcOffset, crc);
    byte_order::PutU32(t.data() + kLengthOffset, kTrailerSize);
    return t;
}

}  // namespace seal_layout
