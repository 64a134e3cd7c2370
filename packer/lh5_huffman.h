// Huffman code lengths with a length limit, for the LH5 packer.
#pragma once

#include <cstdint>

namespace lh5pack {

// Sets lengths[0..n-1] to the code lengths of a Huffman code for the given
// symbol counts, none longer than maxLength (which must allow 2^maxLength
// >= n). Symbols with count 0 get length 0. With two or more used symbols
// the code is complete (its Kraft sum is exactly 1); with fewer every
// length is 0 and the caller sends the single-symbol form.
void BuildLimitedLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths);

}  // namespace lh5pack
