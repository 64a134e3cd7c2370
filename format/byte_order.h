// Byte order of the files this system reads and writes: the archive, the
// appended block and the seal are little-endian; ELF images may be either.
// Reads and writes go byte by byte, so alignment and the host's own order
// never matter.
#pragma once

#include <cstdint>

namespace byte_order {

// The value of the count bytes at p (count 1 to 8) in the given order.
inline uint64_t LoadLittleEndian(const uint8_t* p, int count) {
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline uint64_t LoadBigEndian(const uint8_t* p, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | p[i];
    return v;
}

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(LoadLittleEndian(p, 2)); }
inline uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(LoadLittleEndian(p, 4)); }
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

}  // namespace byte_order
