// The packing column of the method table: for each method number that
// codecs/methods.h defines, how a whole buffer and a stream read in pieces
// are packed. It sits in the packer rather than in codecs/methods because
// the bootstrapper links the codecs: an encoder column there would make the
// codecs depend on the packer and carry every encoder into every stub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/methods.h"
#include "packer/encoders.h"

namespace packer {

// What the tools pack with unless told otherwise.
constexpr codec_methods::Method kDefaultMethod = codec_methods::kLh5;

// What the encoders keep for a whole run of members: the level, and the LH5
// packer's work areas (made when first needed), so that packing many small
// files does not set them up again for each.
class TEncoderContext {
public:
    explicit TEncoderContext(int level = 0) : level_(level) {}
    int Level() const { return level_; }
    TLh5Encoder& Lh5();

private:
    int level_;
    std::unique_ptr<TLh5Encoder> lh5_;
};

struct EncoderInfo {
    codec_methods::Method number;
    // The packed stream of a whole buffer.
    std::vector<uint8_t> (*packWhole)(TEncoderContext& context, const uint8_t* data, size_t size);
    // The same method on input read a piece at a time, in bounded memory.
    // For every method but RLE (whose pieces are packed one by one) it is the
    // stream packWhole makes of the same bytes.
    void (*packStream)(TEncoderContext& context, const PackReader& read, const PackWriter& write);
};

// The encoder of a method number; nullptr for stored (copied as it stands),
// custom (the author's own tool makes it) and numbers the format does not
// define: nothing here may pack those.
const EncoderInfo* FindEncoder(uint8_t method);

}  // namespace packer
