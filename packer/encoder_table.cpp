// The encoders of the built-in methods, by method number.
#include "packer/encoder_table.h"

#include <iterator>

namespace packer {

namespace {

// RLE's runs each carry their own literal, so pieces packed one by one join
// into one valid stream.
void PackRleStream(TEncoderContext&, const PackReader& read, const PackWriter& write) {
    std::vector<uint8_t> buffer(size_t{1} << 16);
    for (size_t n; (n = read(buffer.data(), buffer.size())) > 0;) {
        std::vector<uint8_t> packed = PackRle(buffer.data(), n);
        write(packed.data(), packed.size());
    }
}

constexpr EncoderInfo kEncoders[] = {
    {codec_methods::kRle, [](TEncoderContext&, const uint8_t* d, size_t n) { return PackRle(d, n); },
     PackRleStream},
    {codec_methods::kLzh, [](TEncoderContext&, const uint8_t* d, size_t n) { return PackLzh(d, n); },
     [](TEncoderContext&, const PackReader& r, const PackWriter& w) { PackLzhStream(r, w); }},
    {codec_methods::kLh5, [](TEncoderContext& c, const uint8_t* d, size_t n) { return c.Lh5().Pack(d, n); },
     [](TEncoderContext& c, const PackReader& r, const PackWriter& w) { c.Lh5().PackStream(r, w); }},
};

}  // namespace

TLh5Encoder& TEncoderContext::Lh5() {
    if (!lh5_) lh5_ = std::make_unique<TLh5Encoder>(level_);
    return *lh5_;
}

const EncoderInfo* FindEncoder(uint8_t method) {
    for (const EncoderInfo& e : kEncoders)
        if (e.number == method) return &e;
    return nullptr;
}

}  // namespace packer
