#include "engine/member_check.h"

namespace engine {

std::string ClaimProblem(const TMemberClaim& claim, int64_t payloadSize) {
    if (claim.PackedSize < 0) return "its header gives a packed size of " + std::to_string(claim.PackedSize);
    if (claim.UnpackedSize < 0) return "its header gives an unpacked size of " + std::to_string(claim.UnpackedSize);
    // Compared without a sum that could overflow.
    if (claim.DataOffset < 0 || claim.DataOffset > payloadSize || claim.PackedSize > payloadSize - claim.DataOffset)
        return "its data (" + std::to_string(claim.PackedSize) + " bytes at offset " +
               std::to_string(claim.DataOffset) + ") run past the payload's end (" + std::to_string(payloadSize) +
               " bytes)";
    if (claim.Stored && claim.PackedSize != claim.UnpackedSize)
        return "it is stored, but its header gives " + std::to_string(claim.UnpackedSize) + " bytes and it holds " +
               std::to_string(claim.PackedSize);
    return "";
}

int32_t TMemberSink::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t sum = sum_;
    for (int32_t i = 0; i < count; ++i) sum += p[i];
    sum_ = sum;
    count_ += count;
    return count;
}

int64_t TMemberSink::Seek(int64_t offset, TSeekOrigin origin) {
    // Written only in order: the position is always the end.
    (void)offset;
    (void)origin;
    return count_;
}

std::string ExpandedProblem(const TMemberClaim& claim, const TMemberSink& sink, int32_t checksum) {
    if (sink.Count() != claim.UnpackedSize)
        return "it expands to " + std::to_string(sink.Count()) + " bytes, its header gives " +
               std::to_string(claim.UnpackedSize);
    if (claim.Stored && sink.Sum() != static_cast<uint32_t>(checksum))
        return "its data do not match its checksum (the data may be damaged)";
    return "";
}

}  // namespace engine
