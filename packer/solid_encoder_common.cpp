// What the solid encoder is alike in every build: the levels each codec
// takes, the stored bytes' way out, and the one position a compressed stream
// can tell. The codecs themselves: solid_encoder.cpp (Linux) or
// solid_encoder_stored.cpp (the Windows builds, which store only).
#include "packer/solid_encoder.h"

#include "platform/exceptions.h"

namespace packer {

using solid::TCompression;

int DefaultLevel(TCompression method) {
    return method == TCompression::Xz ? 9 : method == TCompression::Zstd ? 19 : 0;
}
int MinLevel(TCompression method) { return method == TCompression::Zstd ? 1 : 0; }
// zstd's highest level (ZSTD_maxCLevel()) has been 22 in every release.
int MaxLevel(TCompression method) {
    return method == TCompression::Xz ? 9 : method == TCompression::Zstd ? 22 : 0;
}

void TSolidEncoder::Emit(const uint8_t* data, size_t n) {
    while (n > 0) {
        const int32_t chunk = static_cast<int32_t>(n > 0x40000000 ? 0x40000000 : n);
        output_.WriteBuffer(data, chunk);
        data += chunk;
        n -= static_cast<size_t>(chunk);
        out_ += static_cast<uint64_t>(chunk);
    }
}

int64_t TSolidEncoder::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<int64_t>(in_);
    throw EStreamError("a compressed stream cannot seek");
}

}  // namespace packer
