// The solid encoder of the Windows builds, which carry the decoders alone:
// it stores (--compress none) and refuses the codecs, saying where they are.
#include "packer/solid_encoder.h"

#include <string>

#include "platform/exceptions.h"

namespace packer {

using solid::TCompression;

TSolidEncoder::TSolidEncoder(TStream& out, const TSolidOptions& options) : output_(out), options_(options) {
    if (options_.Method != TCompression::None)
        throw Exception(std::string("this quarry stores the payload only (--compress none): make a ") +
                        solid::CompressionName(options_.Method) + " payload with the Linux quarry");
}

TSolidEncoder::~TSolidEncoder() = default;

int32_t TSolidEncoder::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    in_ += static_cast<uint64_t>(count);
    Emit(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
    return count;
}

void TSolidEncoder::Finish() { finished_ = true; }

}  // namespace packer
