// The LH5 method's fixed numbers, shared by the decoder, the encoder and the
// tests. A block carries three canonical Huffman codes, named alike on both
// sides: the pre-tree code (T) that sends the literal/length code lengths,
// the literal/length code (C), and the position code (P) of distance classes.
#pragma once

namespace lh5 {

inline constexpr int kDicBit = 13;
inline constexpr int kDicSize = 1 << kDicBit;  // window, and longest match distance
inline constexpr int kMinMatch = 3;            // shortest match
inline constexpr int kMaxMatch = 256;          // longest match
inline constexpr int kFirstLengthSymbol = 256; // literal/length symbol of a kMinMatch match

inline constexpr int NC = kFirstLengthSymbol + kMaxMatch - kMinMatch + 1;  // literal/length alphabet: 510
inline constexpr int NT = 19;          // pre-tree alphabet
inline constexpr int NP = kDicBit + 1; // position alphabet: 14
inline constexpr int CBIT = 9;         // width of the literal/length count, symbol and long zero run
inline constexpr int TBIT = 5;         // width of the pre-tree count and symbol
inline constexpr int PBIT = 4;         // width of the position count and symbol
inline constexpr int kPreTreeSpecial = 3;  // after the third pre-tree length: a 2-bit zero run
inline constexpr int kMaxCodeLen = 16;     // longest code of any of the three
inline constexpr int kMaxBlockSymbols = 65535;  // the block's symbol count is 16 bits (0 reads as 65536)

static_assert(NC == 510 && NP == 14);

}  // namespace lh5
