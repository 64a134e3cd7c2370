// The one table of packing methods, and look-ups in it.
#include "codecs/methods.h"

#include <iterator>

#include "codecs/decoders.h"

namespace codec_methods {

namespace {

// ExpandRle stops when the input ends and needs no size; this wrapper drops the argument to fit
// the Decoder signature.
void DecodeRle(CodecState& io, int32_t) { ExpandRle(io); }

// Indexed by number.
constexpr MethodInfo kMethods[] = {
    {kStored, "NON", "store", nullptr},
    {kRle, "RLE", "rle", DecodeRle},
    {kLzh, "LZH", "lzh", ExpandLzh},
    {kCustom, "CUS", nullptr, nullptr},
    {kLh5, "LH5", "lh5", ExpandLh5},
};

}  // namespace

const MethodInfo* FindMethod(uint8_t number) {
    // The number is the index, so the entries must keep the order of Method without gaps; 5 and
    // above give nullptr.
    return number < std::size(kMethods) ? &kMethods[number] : nullptr;
}

const MethodInfo* FindMethodByID(std::string_view id) {
    for (const MethodInfo& m : kMethods)
        if (id == m.id) return &m;
    return nullptr;
}

const MethodInfo* FindMethodByName(std::string_view name) {
    // The null test must come first, as comparing a string_view with a null pointer is undefined;
    // kCustom has no name.
    for (const MethodInfo& m : kMethods)
        if (m.name != nullptr && name == m.name) return &m;
    return nullptr;
}

bool CanExpand(uint8_t number, bool customHandler) {
    const MethodInfo* m = FindMethod(number);
    if (m == nullptr) return false;
    // A null decode can't settle this, since kStored has one too and still expands.
    return m->number == kCustom ? customHandler : true;
}

}  // namespace codec_methods
