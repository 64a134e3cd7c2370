// The run-length method's codes, shared by the decoder, the encoder and the
// tests. Units: a literal byte other than kEscape; kEscape, 0 for a single
// kEscape; kEscape, n (n >= 1) for n - 1 more copies of the kept byte, which
// is the first byte of the previous unit (0 before the first).
#pragma once

#include <cstdint>

namespace rle {

inline constexpr uint8_t kEscape = 148;
inline constexpr int kLongestRun = 255;  // the count is one byte

}  // namespace rle
