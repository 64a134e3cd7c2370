// libFuzzer target for the adaptive LZH decoder (method 2).
//
// Input: 2 bytes v (little-endian) and 1 byte s giving expandedSize: v
// shifted left by 0, 0, 0, 0, 2, 4 or 6 for s & 7 below 7 (so at most
// 4 MiB, and mostly small enough to keep the runs quick), and -v for 7;
// then 1 byte of feed options, then the packed stream. The options pick the
// source's read size (whole chunks, or a few bytes at a time so that every
// fetch of the bit reader through an empty window reaches the source) and a
// progress report on which the handler stops the input.
//
// Every input must decode without a crash, leak or hang to exactly
// expandedSize bytes whose sum is the checksum, or end in EPackedDataEnded
// short of it, reading no more of the source than the packed size allows.
//
// Build (from the project root, one line):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     fuzz/lzh_fuzz.cpp codecs/*.cpp platform/*.cpp platform/posix/*.cpp -o lzh_fuzz
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "tests/support/short_read_stream.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t v = data[0] | data[1] << 8;
    static const int kShifts[] = {0, 0, 0, 0, 2, 4, 6};
    const int pick = data[2] & 7;
    const int32_t expandedSize = pick == 7 ? -v : v << kShifts[pick];
    const uint8_t options = data[3];
    data += 4;
    size -= 4;

    static const int32_t kPieces[] = {8192, 8192, 8192, 8192, 1, 2, 3, 7};
    const int32_t piece = kPieces[options & 7];
    const int stopAt = (options >> 3) & 7;  // 0: never stop
    int reports = 0;
    TShowProgressEvent progress = [&](int32_t& percentage) {
        ++reports;
        if (reports == stopAt) percentage = -1;
    };

    testing_support::TShortReadStream source(std::vector<uint8_t>(data, data + size), piece);
    TMemoryStream dest;
    int32_t checksum;
    try {
        checksum = ExpandCodecStream(dest, source, static_cast<int32_t>(size), expandedSize, 2,
                                     (options & 0x40) ? progress : nullptr);
    } catch (const EPackedDataEnded&) {
        // The input ended (or was stopped) well before the expanded size.
        Check(dest.Size() < std::max(expandedSize, 0));
        Check(source.Position() <= static_cast<int64_t>(size));
        return 0;
    }

    const std::vector<uint8_t>& out = dest.Data();
    Check(out.size() == static_cast<size_t>(std::max(expandedSize, 0)));
    uint32_t sum = 0;
    for (uint8_t b : out) sum += b;
    Check(static_cast<uint32_t>(checksum) == sum);
    Check(source.Position() <= static_cast<int64_t>(size));
    return 0;
}
