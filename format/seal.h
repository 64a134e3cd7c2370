// The seal behind the payload (format/seal_layout.h): the one CRC-32 over
// a stream that the bootstrapper and the packing tools share, and the check
// of a setup's seal.
#pragma once

#include <cstdint>

#include "format/payload.h"
#include "platform/stream.h"

namespace setup_format {

// Called with every chunk as it is taken into the CRC. It refers to the
// caller's function for the length of the call and never keeps it: the
// stub, which passes one lambda, carries no std::function for it.
class TCrcChunkEvent {
public:
    TCrcChunkEvent() = default;
    template <typename F>
    TCrcChunkEvent(const F& f)  // NOLINT: a lambda stands where the event is asked for
        : target_(&f), call_([](const void* t, const uint8_t* data, int32_t count) {
              (*static_cast<const F*>(t))(data, count);
          }) {}
    explicit operator bool() const { return call_ != nullptr; }
    void operator()(const uint8_t* data, int32_t count) const { call_(target_, data, count); }

private:
    const void* target_ = nullptr;
    void (*call_)(const void*, const uint8_t*, int32_t) = nullptr;
};

// Continues crc (0 to start) over count bytes of stream from its position
// on, in reads of at most bufferSize bytes into buffer, handing each chunk
// to onChunk (may be empty). Raises EReadError when the stream ends first.
uint32_t Crc32OfStream(TStream& stream, int64_t count, uint8_t* buffer, int32_t bufferSize, uint32_t crc,
                       const TCrcChunkEvent& onChunk);

enum class TSealState {
    Absent,  // nothing behind the payload that looks like a seal: an older setup
    Good,    // the stored CRC is the block's
    Bad      // the CRC differs, or a trailer is damaged or not where the block ends
};

struct TSealInfo {
    TSealState State = TSealState::Absent;
    bool TrailerDamaged = false;  // Bad without a usable stored value
    uint32_t Stored = 0;
    uint32_t Computed = 0;
};

// The bytes the seal covers: from the marker to the payload's end.
int64_t SealedLength(const TPayloadInfo& info);

// Looks for the seal of a whole block (PayloadIsWhole) and, when there is
// one, checks it. A whole trailer behind the payload is checked: only then
// are the SealedLength bytes read, in chunks of bufferSize through onChunk.
// Bad without reading them: a trailer behind the payload that reaches the
// file's end with its magic or its length damaged, a trailer cut short (the
// file ends 1 to 15 bytes behind the payload with the magic's first bytes),
// or a whole trailer at
// the file's end but not behind the payload (the block's lengths were
// damaged; a payload that itself ends in a seal and was packed without one
// cannot be told from that). Leaves the stream's position undefined.
TSealInfo CheckSeal(TStream& stream, const TPayloadInfo& info, uint8_t* buffer, int32_t bufferSize,
                    const TCrcChunkEvent& onChunk);

}  // namespace setup_format
