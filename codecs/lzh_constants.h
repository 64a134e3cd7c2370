// The adaptive LZH method's fixed numbers and its position prefix code,
// shared by the decoder, the encoder and the tests.
#pragma once

#include <cstdint>

namespace lzh {

inline constexpr int kRingSize = 4096;
inline constexpr int kMaxMatch = 60;
inline constexpr int kMinMatch = 3;  // the classical threshold 2, plus one
inline constexpr int kFirstMatchSymbol = 256;  // the symbol of a kMinMatch match
inline constexpr int kSymbols = kFirstMatchSymbol + kMaxMatch - kMinMatch + 1;  // 314
inline constexpr int kNodes = 2 * kSymbols - 1;                                  // 627
inline constexpr int kRoot = kNodes - 1;
inline constexpr int kRebuildAt = 32768;  // root count at which the tree is rebuilt
inline constexpr int kFirstWrite = kRingSize - kMaxMatch;  // 4036: the ring before it starts as kRingFill
inline constexpr uint8_t kRingFill = ' ';
inline constexpr int kPositionLowBits = 6;  // sent plain behind the prefix code of the high bits

static_assert(kSymbols == 314);

// The prefix code of a position's high 6 bits: code in the low `length` bits.
struct HighBitsCode {
    uint8_t code;
    uint8_t length;
};

constexpr HighBitsCode HighBitsCodeOf(int high) {
    if (high == 0) return {0, 3};
    if (high < 4) return {static_cast<uint8_t>(0x2 + high - 1), 4};
    if (high < 12) return {static_cast<uint8_t>(0x0A + high - 4), 5};
    if (high < 24) return {static_cast<uint8_t>(0x24 + high - 12), 6};
    if (high < 48) return {static_cast<uint8_t>(0x60 + high - 24), 7};
    return {static_cast<uint8_t>(0xF0 + high - 48), 8};
}

}  // namespace lzh
