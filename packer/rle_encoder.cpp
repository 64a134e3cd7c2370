// Run-length packing (method 1). A run of 3..255 equal bytes b (b != 148)
// becomes b, 148, k: the decoder repeats the first byte of the previous unit,
// so every run needs a literal of its own in front. Longer runs are cut into
// such pieces; two equal bytes stay two literals (a unit would cost three).
// The escape byte 148 is always written as 148, 0 and never starts a run.
#include "codecs/rle_constants.h"
#include "packer/encoders.h"

namespace {
using rle::kEscape;
constexpr size_t kLongestRun = rle::kLongestRun;
}  // namespace

std::vector<uint8_t> PackRle(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size + size / 64 + 16);
    size_t i = 0;
    while (i < size) {
        uint8_t b = data[i];
        if (b == kEscape) {
            out.push_back(kEscape);
            out.push_back(0);
            ++i;
            continue;
        }
        size_t run = 1;
        while (run < kLongestRun && i + run < size && data[i + run] == b) ++run;
        if (run >= 3) {
            out.push_back(b);
            out.push_back(kEscape);
            out.push_back(static_cast<uint8_t>(run));
        } else {
            out.insert(out.end(), run, b);
        }
        i += run;
    }
    return out;
}
