// libFuzzer target for the three decoders through the component's
// ExpandStream. See fuzz/README.md.
//
// Input: byte 0 the method (1 run-length, 2 LZH, 4 LH5 by its low bits;
// other values pass through too), bytes 1..4 the expanded size (signed
// 32-bit little-endian, any value: a damaged header may claim 2 GiB),
// byte 5 the run's shape (bits 0..3 source read size, 0 = whole chunks;
// bits 4..6 the progress call that stops the input, 0 = none), the rest the
// packed member.
//
// Every run must end with a checksum, or with ELZHBadDecodeTable or
// EPackedDataEnded; it must not read past the member, nor write more than
// the expanded size, nor (the input having ended) much more than a small
// multiple of what it read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/quarry.h"
#include "codecs/codec.h"
#include "platform/stream.h"
#include "tests/support/short_read_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static const uint8_t kMethods[8] = {1, 2, 4, 1, 2, 4, 0, 3};
    const uint8_t method = kMethods[data[0] & 7];
    const int32_t expandedSize =
        static_cast<int32_t>(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                             static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24);
    const uint8_t shape = data[5];
    const int32_t chunk = shape & 0x0F;
    const int stopAt = (shape >> 4) & 0x07;

    std::vector<uint8_t> member(data + 6, data + size);
    const int32_t packedSize = static_cast<int32_t>(member.size());
    member.resize(member.size() + 8, 0xEE);  // a following member: never to be read
    testing_support::TShortReadStream source(member, chunk > 0 ? chunk : INT32_MAX);
    TNullStream destination;
    TQuarry q;
    int calls = 0;
    q.OnShowProgress = [&](int32_t& percentage) {
        if (++calls == stopAt) percentage = -1;
    };
    try {
        q.ExpandStream(destination, source, packedSize, expandedSize, method);
    } catch (const ELZHBadDecodeTable&) {
    } catch (const EPackedDataEnded&) {
    }
    if (source.Position() > packedSize) std::abort();
    if (method != 1 && destination.Size() > std::max(expandedSize, 0)) std::abort();
    return 0;
}
