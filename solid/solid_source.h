// The payload as one solid stream: stored, or compressed by zstd or xz, read
// back as a byte source that decodes as it goes. Integrity is the codec's
// own: a zstd frame must carry its content checksum and an xz stream a
// CRC32, CRC64 or SHA-256 check, both verified as the stream ends; a stream
// without one is refused before any of its bytes are delivered. Memory is
// bounded: an input buffer and the codec's window, at most kMaxWindow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/byte_source.h"
#include "platform/stream.h"

namespace solid {

enum class TCompression { None, Zstd, Xz };

// "none", "zstd", "xz".
const char* CompressionName(TCompression c);

// The compression a stream's first bytes announce (zstd's or xz's magic
// number); None for anything else.
TCompression Sniff(const uint8_t* head, size_t n);

// The largest window a payload may ask its decoder for (zstd's window, xz's
// dictionary): 128 MiB, what `zstd --long` and level 22 use and twice xz -9's.
constexpr uint64_t kMaxWindow = uint64_t(1) << 27;

// A source of the decoded bytes of length bytes of base, from its position
// on. Raises EDamagedSource (naming the codec and the byte where it found
// the fault) for a damaged, cut-short or unchecked stream, for one that
// needs a larger window than kMaxWindow, and for bytes after its end.
std::unique_ptr<TByteSource> OpenSource(TStream& base, uint64_t length, TCompression compression);

}  // namespace solid
