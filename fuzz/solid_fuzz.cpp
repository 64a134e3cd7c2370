// libFuzzer target for the solid payload's decoders (solid::OpenSource). See
// fuzz/README.md.
//
// Input: byte 0 the codec (low 2 bits: 0 stored, 1 zstd, 2 xz, 3 what the
// stream's first bytes announce) and the run's shape (bits 2..5: the size of
// each read from the setup file, 0 = whole; bits 6..7: the size of each Read
// asked of the source: 1, 7, 4096 or 65536 bytes), the rest the stream.
//
// Every run must end at the stream's end or with EDamagedSource; it must not
// read past the stream (a guard follows it), and Consumed never passes
// Total. Output stops counting at 64 MiB: a valid stream may expand far.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/byte_source.h"
#include "platform/stream.h"
#include "solid/solid_source.h"
#include "tests/support/short_read_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t shape = data[0];
    const std::vector<uint8_t> stream(data + 1, data + size);
    solid::TCompression codec = solid::TCompression::None;
    switch (shape & 3) {
    case 1: codec = solid::TCompression::Zstd; break;
    case 2: codec = solid::TCompression::Xz; break;
    case 3: codec = solid::Sniff(stream.data(), stream.size()); break;
    default: break;
    }
    const int32_t piece = (shape >> 2) & 0x0F;
    static const size_t kAsks[4] = {1, 7, 4096, 65536};
    const size_t ask = kAsks[shape >> 6];

    std::vector<uint8_t> file(stream);
    file.resize(file.size() + 8, 0xEE);  // what follows the payload: never to be read
    testing_support::TShortReadStream setup(file, piece > 0 ? piece : INT32_MAX);
    TWindowStream region(setup, 0, static_cast<int64_t>(stream.size()));
    std::vector<uint8_t> buf(ask);
    uint64_t total = 0;
    try {
        auto source = solid::OpenSource(region, stream.size(), codec);
        while (total < (uint64_t(64) << 20)) {
            size_t got = source->Read(buf.data(), ask);
            if (got > ask) std::abort();
            if (source->Consumed() > source->Total() || source->Total() != stream.size()) std::abort();
            if (got == 0) break;
            total += got;
        }
    } catch (const EDamagedSource&) {
    }
    if (setup.Position() > static_cast<int64_t>(stream.size())) std::abort();
    return 0;
}
