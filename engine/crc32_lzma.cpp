// zlib's crc32, as the stock engine's seal check calls it (format/seal.cpp),
// computed by liblzma, which the engine carries for xz anyway: its CRC-32
// is the same one (IEEE 802.3, chained the same way) and its table is made
// at start, where zlib's would add 8 KB of tables that barely compress to
// every stock setup. Linked into the engine's program only, before zlib, so
// that zlib's own object is never taken.
#include <lzma.h>
#include <zlib.h>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
    if (buf == nullptr) return 0;
    return lzma_crc32(buf, len, static_cast<uint32_t>(crc));
}
