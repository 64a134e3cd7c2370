// Run-length decoder. Units: a literal byte other than 148; 148,0 for a
// single 148; 148,n (n >= 1) for n-1 more copies of the kept byte, which is
// the first byte of the previous unit (0 before the first).
#include "codecs/decoders.h"

namespace {
constexpr uint8_t kEscape = 148;
}

void ExpandRle(CodecState& io) {
    for (;;) {
        uint8_t b = io.ReadCodecByte();
        if (io.InputEnded) return;
        if (b != kEscape) {
            io.WriteCodecByte(b);
        } else {
            uint8_t count = io.ReadCodecByte();  // a missing count reads as 0
            if (count == 0) {
                io.WriteCodecByte(kEscape);
            } else {
                for (io.RleCount = count - 1; io.RleCount > 0; --io.RleCount)
                    io.WriteCodecByte(io.RleKept);
            }
        }
        io.RleKept = b;
    }
}
