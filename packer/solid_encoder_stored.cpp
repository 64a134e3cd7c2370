// The solid encoder of the Windows builds, which carry the decoders alone:
// it stores (--compress none) and refuses the codecs, saying where they are.
#include "packer/solid_encoder.h"

#include <string>

#include "platform/exceptions.h"

namespace packer {

using solid::TCompression;

int DefaultLevel(TCompression method) {
    return method == TCompression::Xz ? 9 : method == TCompression::Zstd ? 19 : 0;
}
int MinLevel(TCompression method) { return method == TCompression::Zstd ? 1 : 0; }
int MaxLevel(TCompression method) {
    return method == TCompression::Xz ? 9 : method == TCompression::Zstd ? 22 : 0;
}

TSolidEncoder::TSolidEncoder(TStream& out, const TSolidOptions& options) : output_(out), options_(options) {
    if (options_.Method != TCompression::None)
        throw Exception(std::string("this quarry stores the payload only (--compress none): make a ") +
                        solid::CompressionName(options_.Method) + " payload with the Linux quarry");
}

TSolidEncoder::~TSolidEncoder() = default;

void TSolidEncoder::Emit(const uint8_t* data, size_t n) {
    while (n > 0) {
        const int32_t chunk = static_cast<int32_t>(n > 0x40000000 ? 0x40000000 : n);
        output_.WriteBuffer(data, chunk);
        data += chunk;
        n -= static_cast<size_t>(chunk);
        out_ += static_cast<uint64_t>(chunk);
    }
}

int32_t TSolidEncoder::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    in_ += static_cast<uint64_t>(count);
    Emit(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
    return count;
}

void TSolidEncoder::Finish() { finished_ = true; }

int64_t TSolidEncoder::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<int64_t>(in_);
    throw EStreamError("a compressed stream cannot seek");
}

}  // namespace packer
