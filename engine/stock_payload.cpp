#include "engine/stock_payload.h"

#include "format/tar.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace engine {

std::string DescribeFailure(const std::exception& e) {
    std::string message = e.what();
    if (const TSystemError* reason = SystemReason(e))
        if (!reason->Reason.empty() && message.find(reason->Reason) == std::string::npos)
            message += ": " + reason->Reason;
    return message;
}

TStockPayload::TStockPayload(const THandOff& handOff) : handOff_(handOff) {
    try {
        file_ = std::make_unique<TFileStream>(platform::CorePath(handOff.Source), TFileMode::fmOpenReadShared);
    } catch (const std::exception& e) {
        throw Exception("the setup file (Source=" + handOff.Source + "): " + DescribeFailure(e));
    }
    // Start and Size are the hand-off file's word: compared without a sum
    // that could pass the largest offset.
    const int64_t size = file_->Size();
    if (handOff.Start > size || handOff.Size > size - handOff.Start)
        throw Exception("the setup file " + handOff.Source + " is shorter than Start + Size (" +
                        std::to_string(handOff.Start) + " + " + std::to_string(handOff.Size) + "): cut short?");
    window_ = std::make_unique<TWindowStream>(*file_, handOff.Start, handOff.Size);
    uint8_t head[tar::kBlockSize] = {};
    const int32_t got = window_->Read(head, sizeof head);
    compression_ = solid::Sniff(head, got > 0 ? static_cast<size_t>(got) : 0);
    if (compression_ == solid::TCompression::None && !tar::LooksLikeTar(head, got > 0 ? static_cast<size_t>(got) : 0))
        throw Exception("the payload of " + handOff.Source +
                        " is no tar stream (stored, or compressed by zstd or xz): this engine installs the payload "
                        "quarry make-setup packs");
    Rewind();
}

TStockPayload::~TStockPayload() = default;

void TStockPayload::Rewind() {
    source_.reset();
    window_->SetPosition(0);
    source_ = solid::OpenSource(*window_, static_cast<uint64_t>(handOff_.Size), compression_);
}

}  // namespace engine
