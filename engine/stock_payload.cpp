/*
 * Chooses a decoder by the payload's first bytes and opens it as a byte source, which can be
 * opened again for a second pass.
 */
#include "engine/stock_payload.h"

#include "format/tar.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace engine {

TStockPayload::TStockPayload(const THandOff& handOff) : file_(handOff) {
    TStream& payload = file_.Payload();
    uint8_t head[tar::kBlockSize] = {};
    payload.SetPosition(0);
    const int32_t got = payload.Read(head, sizeof head);
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    compression_ = solid::Sniff(head, n);
    if (compression_ == solid::TCompression::None && !tar::LooksLikeTar(head, n))
        throw Exception("the payload of " + handOff.Source +
                        " is no tar stream (stored, or compressed by zstd or xz): this engine installs the payload "
                        "quarry make-setup packs");
    // The look at the head moved the payload's position; this goes back to 0 and makes the first
    // source_, which Source() dereferences unchecked.
    Rewind();
}

TStockPayload::~TStockPayload() = default;

void TStockPayload::Rewind() {
    source_.reset();
    TStream& payload = file_.Payload();
    payload.SetPosition(0);
    source_ = solid::OpenSource(payload, static_cast<uint64_t>(payload.Size()), compression_);
}

}  // namespace engine
