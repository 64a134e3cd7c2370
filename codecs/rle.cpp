// Run-length decoder (method 1); the units are described in rle_constants.h.
#include "codecs/decoders.h"
#include "codecs/rle_constants.h"

using rle::kEscape;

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
