// The table of packing methods: number, three-letter ID, the packing tool's
// name and the decoder. Every other place that needs one of these reads it
// here.
#pragma once

#include <cstdint>
#include <string_view>

class CodecState;

namespace codec_methods {

enum Method : uint8_t { kStored = 0, kRle = 1, kLzh = 2, kCustom = 3, kLh5 = 4 };

using Decoder = void (*)(CodecState& io, int32_t expandedSize);

struct MethodInfo {
    Method number;
    const char* id;    // the three letters in an archive header
    const char* name;  // the packing tool's name; nullptr: no encoder here
    Decoder decode;    // nullptr: stored (copied as it stands) or custom (the caller's handler)
};

// The entry of a method number; nullptr for a number the format does not define.
const MethodInfo* FindMethod(uint8_t number);
// The entry of a three-letter ID (exact case); nullptr when none.
const MethodInfo* FindMethodByID(std::string_view id);
// The entry of a packing tool's name; nullptr when none.
const MethodInfo* FindMethodByName(std::string_view name);

// True when a member of this method can be turned into content: stored and
// the built-in decoders always, custom only with a caller's handler.
bool CanExpand(uint8_t number, bool customHandler);

}  // namespace codec_methods
