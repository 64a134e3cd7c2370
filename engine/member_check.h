// What the stock engine holds every member of its payload to before it
// writes anything, whatever the payload's format: the sizes its header
// claims, the place of its data within the payload, and what expanding it
// yields. A reader of another payload format states its members' claims the
// same way and expands each into a TMemberSink.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace engine {

// One member as its header gives it.
struct TMemberClaim {
    int64_t DataOffset = 0;    // where its data starts in the payload
    int64_t PackedSize = 0;    // bytes of data in the payload
    int64_t UnpackedSize = 0;  // bytes it expands to
    bool Stored = false;       // its data are its content: both sizes are one
};

// Why the claim cannot hold within a payload of payloadSize bytes ("" when
// it can): a negative size, data that run past the payload's end, a stored
// member whose two sizes differ.
std::string ClaimProblem(const TMemberClaim& claim, int64_t payloadSize);

// Takes a member's expanded bytes in place of its file: counts them and
// sums them (each byte unsigned, modulo 2^32), for the checks against the
// header.
class TMemberSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return count_; }
    int64_t Count() const { return count_; }
    uint32_t Sum() const { return sum_; }

private:
    int64_t count_ = 0;
    uint32_t sum_ = 0;
};

// Why what a member expanded to does not match its claim ("" when it does):
// another length, or for a stored member a sum other than its checksum (the
// archive component tests the sums of the other methods itself).
std::string ExpandedProblem(const TMemberClaim& claim, const TMemberSink& sink, int32_t checksum);

}  // namespace engine
