// libFuzzer target for the LH5 decoder. See fuzz/README.md.
//
// Input layout: bytes 0..2 the expanded size (little-endian, 21 bits used:
// under 2 MiB), byte 3 the run's shape, the rest the packed member.
// Shape bits 0..3: source read size (0 = whole chunks, else 1..15 bytes per
// read, which moves the decoder between its fast and careful paths);
// bits 4..6: progress call that stops the input (0 = none); bit 7: a negative
// expanded size.
//
// Every run must end with exactly the expanded size produced, or in
// ELZHBadDecodeTable, or in EPackedDataEnded short of it; anything else (another exception, a short or long
// output, a read past the member) aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codec.h"
#include "platform/stream.h"
#include "tests/support/short_read_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int32_t expandedSize = static_cast<int32_t>((data[0] | data[1] << 8 | data[2] << 16) & 0x1FFFFF);
    const uint8_t shape = data[3];
    if (shape & 0x80) expandedSize = -expandedSize - 1;
    const int32_t chunk = shape & 0x0F;
    const int stopAt = (shape >> 4) & 0x07;

    std::vector<uint8_t> member(data + 4, data + size);
    const int32_t packedSize = static_cast<int32_t>(member.size());
    member.resize(member.size() + 8, 0xEE);  // bytes of a following member: never to be read
    testing_support::TShortReadStream source(member, chunk > 0 ? chunk : INT32_MAX);
    TNullStream destination;
    int calls = 0;
    TShowProgressEvent progress = [&](int32_t& percentage) {
        if (++calls == stopAt) percentage = -1;
    };
    try {
        ExpandCodecStream(destination, source, packedSize, expandedSize, 4, progress);
    } catch (const ELZHBadDecodeTable&) {
        return 0;
    } catch (const EPackedDataEnded&) {
        // The input ended (or was stopped) well before the expanded size.
        if (destination.Size() >= std::max(expandedSize, 0)) std::abort();
        if (source.Position() > packedSize) std::abort();
        return 0;
    }
    if (destination.Size() != std::max(expandedSize, 0)) std::abort();
    if (source.Position() > packedSize) std::abort();
    return 0;
}
