/*
 * Computes a CRC-32 over a stream in chunks and uses it to judge whether a setup's seal is absent,
 * good or bad. CheckSeal looks for a whole trailer at the payload's end, and only if it finds one
 * goes back to the marker and runs Crc32OfStream over the block. Otherwise it searches what is
 * there for traces of a damaged seal. All of this moves the one stream position, and Crc32OfStream
 * starts wherever its caller has set it.
 */
#include "format/seal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "format/payload_layout.h"
#include "format/seal_layout.h"

namespace setup_format {

namespace {

bool HasMagic(const uint8_t* t) {
    return std::memcmp(t, seal_layout::kMagic.data(), seal_layout::kMagicLength) == 0;
}

bool HasOwnLength(const uint8_t* t) {
    return byte_order::GetU32(t + seal_layout::kLengthOffset) == seal_layout::kTrailerSize;
}

// Reads the trailer-sized bytes at offset; false when the file has fewer.
bool ReadTrailerAt(TStream& stream, int64_t offset, uint8_t* t) {
    stream.SetPosition(offset);
    int32_t got = 0;
    // A read may return fewer bytes than asked for, so a short one is continued, not taken for the
    // end.
    while (got < seal_layout::kTrailerSize) {
        int32_t n = stream.Read(t + got, seal_layout::kTrailerSize - got);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

}  // namespace

uint32_t Crc32OfStream(TStream& stream, int64_t count, uint8_t* buffer, int32_t bufferSize, uint32_t crc,
                       const TCrcChunkEvent& onChunk) {
    uLong c = crc;
    while (count > 0) {
        // The minimum is taken in 64 bits before narrowing, so a count beyond the 32-bit range
        // still gives a valid read size.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(count, bufferSize));
        int32_t n = stream.Read(buffer, want);
        if (n <= 0) throw EReadError();
        c = crc32(c, buffer, static_cast<uInt>(n));
        if (onChunk) onChunk(buffer, n);
        count -= n;
    }
    return static_cast<uint32_t>(c);
}

int64_t SealedLength(const TPayloadInfo& info) {
    // The 64-bit first term makes the whole sum 64-bit: two lengths of 2000000000 give 4000000013
    // without overflow.
    return int64_t{payload_layout::kBlockHeaderSize} + info.ArchiveLength + info.PayloadLength;
}

TSealInfo CheckSeal(TStream& stream, const TPayloadInfo& info, uint8_t* buffer, int32_t bufferSize,
                    const TCrcChunkEvent& onChunk) {
    TSealInfo seal;
    const int64_t fileSize = stream.Size();
    const int64_t payloadEnd = int64_t{info.MarkerOffset} + SealedLength(info);
    uint8_t t[seal_layout::kTrailerSize];
    const bool behind = ReadTrailerAt(stream, payloadEnd, t);
    if (!behind || !HasMagic(t) || !HasOwnLength(t)) {
        // No whole trailer behind the payload. One cut by a single damaged
        // field still tells that the setup was sealed, as does a seal at the
        // file's end when the block's lengths point elsewhere.
        const bool reachesEnd = behind && payloadEnd + seal_layout::kTrailerSize == fileSize;
        // One intact field is enough here, since the trailer would end exactly at the file's end;
        // with both intact this branch is not entered.
        bool damaged = reachesEnd && (HasMagic(t) || HasOwnLength(t));
        // A download cut inside the trailer leaves the start of the magic.
        const int64_t tail = fileSize - payloadEnd;
        if (!damaged && tail > 0 && tail < seal_layout::kTrailerSize) {
            // Compares only what the file still has: a tail of 3 bytes is held against "Q32", one
            // of 12 against all eight magic bytes.
            const int n = static_cast<int>(std::min<int64_t>(tail, seal_layout::kMagicLength));
            stream.SetPosition(payloadEnd);
            damaged = stream.Read(t, n) == n && std::memcmp(t, seal_layout::kMagic.data(), n) == 0;
        }
        const int64_t endTrailer = fileSize - seal_layout::kTrailerSize;
        // The place behind the payload has been judged already, so it is not tried again.
        // Elsewhere both fields must be intact.
        if (!damaged && endTrailer >= 0 && endTrailer != payloadEnd && ReadTrailerAt(stream, endTrailer, t))
            damaged = HasMagic(t) && HasOwnLength(t);
        if (damaged) {
            seal.State = TSealState::Bad;
            seal.TrailerDamaged = true;
        }
        // Without any trace of a seal the state is still Absent.
        return seal;
    }
    seal.Stored = byte_order::GetU32(t + seal_layout::kCrcOffset);
    // Reading the trailer moved the position behind the block, so it must return to the marker
    // before the CRC starts.
    stream.SetPosition(info.MarkerOffset);
    seal.Computed = Crc32OfStream(stream, SealedLength(info), buffer, bufferSize, 0, onChunk);
    seal.State = seal.Computed == seal.Stored ? TSealState::Good : TSealState::Bad;
    return seal;
}

}  // namespace setup_format
