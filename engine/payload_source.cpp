// The setup file an engine is handed, opened once and checked on that
// handle (engine/payload.h): apart from the archive payload's reader, so
// that the stock engine, which reads a tar payload, takes this alone.
#include <memory>
#include <vector>

#include "engine/payload.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace engine {

namespace {

std::string Offset(int64_t value) { return std::to_string(value); }

}  // namespace

// A message that names a core-form path, or a folder above it (a failure
// names the one it failed on), names it natively instead.
std::string WithNativePath(std::string text, std::string corePath) {
    while (!corePath.empty()) {
        const std::string native = platform::NativePath(corePath);
        for (size_t at = text.find(corePath); at != std::string::npos; at = text.find(corePath, at + native.size()))
            text.replace(at, corePath.size(), native);
        const size_t cut = corePath.find_last_of('\\');
        if (cut == std::string::npos || cut == 0) break;
        corePath.resize(cut);
    }
    return text;
}

std::string Describe(const std::exception& e) {
    std::string message = e.what();
    if (const TSystemError* reason = SystemReason(e))
        if (!reason->Reason.empty() && message.find(reason->Reason) == std::string::npos)
            message += ": " + reason->Reason;
    return message;
}

TPayloadSource::TPayloadSource(const THandOff& handOff) : handOff_(handOff) {
    const THandOff& h = handOff_;
    // Shared: on Windows setup32 holds the file too.
    const std::string core = platform::CorePath(h.Source);
    try {
        file_ = std::make_unique<TFileStream>(core, TFileMode::fmOpenReadShared);
    } catch (const std::exception& e) {
        throw Exception("the setup file (Source=" + h.Source + "): " + WithNativePath(Describe(e), core));
    }
    const int64_t fileSize = file_->Size();
    // Start and Size are each at most the file's size: no sum can overflow.
    if (h.Start > fileSize || h.Size > fileSize - h.Start)
        throw Exception("the setup file " + h.Source + " (" + Offset(fileSize) +
                        " bytes) is shorter than Start + Size (" + Offset(h.Start) + " + " + Offset(h.Size) +
                        "): cut short?");
    // The bytes acted on are the ones checked here, on this handle: the
    // first block from the image's end, as setup32 finds it, with its payload
    // exactly where the hand-off file says and a seal that holds.
    std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
    const setup_format::TPayloadInfo found = setup_format::FindPayload(*file_, buffer.data());
    if (!setup_format::PayloadIsWhole(found, fileSize) || found.PayloadStart != h.Start ||
        found.PayloadLength != h.Size)
        throw Exception("the setup file " + h.Source + " holds no setup block whose payload lies at Start=" +
                        Offset(h.Start) + ", Size=" + Offset(h.Size) +
                        (found.Found ? " (its block's payload: Start=" + Offset(found.PayloadStart) +
                                           ", Size=" + Offset(found.PayloadLength) + ")"
                                     : "") +
                        ": it is not the setup that started this engine, or the hand-off file is wrong");
    const setup_format::TSealInfo seal =
        setup_format::CheckSeal(*file_, found, buffer.data(), payload_layout::kChunkSize, {});
    if (seal.State == setup_format::TSealState::Absent)
        throw Exception("the setup file " + h.Source +
                        " carries no seal: this engine acts only on a payload whose seal it checked itself "
                        "(make the setup without --no-seal)");
    if (seal.State != setup_format::TSealState::Good)
        throw Exception("the seal of the setup file " + h.Source +
                        " does not hold: the file was damaged or changed after it was made");
    window_ = std::make_unique<TWindowStream>(*file_, h.Start, h.Size);
}

TPayloadSource::~TPayloadSource() = default;

}  // namespace engine
