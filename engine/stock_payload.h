// The stock payload as the stock engine reads it: the bytes at Start/Size of
// the setup file, one tar stream, stored or compressed as one solid stream
// (zstd or xz), told apart by its first bytes. The decoders verify the
// codec's own check (solid/solid_source.h), so a stream read to its end is a
// whole one.
#pragma once

#include <memory>

#include "engine/handoff.h"
#include "platform/no_copy.h"
#include "engine/payload.h"
#include "platform/byte_source.h"
#include "solid/solid_source.h"

namespace engine {

// The payload's decoded bytes, with the setup file held open beneath them.
class TStockPayload : private TNoCopy {
public:
    // Opens the setup file the hand-off file names and checks it on that
    // handle (TPayloadSource: the block where Start/Size say, its seal
    // holding), then looks at the payload's first bytes. Raises Exception
    // saying what is wrong, and when the payload is no tar stream, stored
    // or compressed by zstd or xz (the payload quarry make-setup packs).
    explicit TStockPayload(const THandOff& handOff);
    ~TStockPayload();

    solid::TCompression Compression() const { return compression_; }
    // The decoded tar stream, from its start.
    TByteSource& Source() { return *source_; }
    // Starts the stream again from its first byte (a second pass).
    void Rewind();

private:
    TPayloadSource file_;
    std::unique_ptr<TByteSource> source_;
    solid::TCompression compression_ = solid::TCompression::None;
};

}  // namespace engine
