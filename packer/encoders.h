// Encoders of the packed methods. Each turns a whole buffer into the packed
// stream that the matching decoder expands back to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

std::vector<uint8_t> PackRle(const uint8_t* data, size_t size);  // method 1
std::vector<uint8_t> PackLzh(const uint8_t* data, size_t size);  // method 2
std::vector<uint8_t> PackLh5(const uint8_t* data, size_t size);  // method 4

// Method 2 from input read a piece at a time (read returns 0 at the end),
// the packed bytes handed to write as they are made: the stream PackLzh
// makes of the same bytes, in bounded memory.
void PackLzhStream(const std::function<size_t(uint8_t*, size_t)>& read,
                   const std::function<void(const uint8_t*, size_t)>& write);

// Method 4 in pieces, for packing a file that is read a part at a time.
// A piece is data[begin, end) packed as whole blocks; its matches reach back
// at most kLh5History bytes before begin, which data must hold, and up to
// size for the lookahead of the match finder. Pieces of kLh5Segment bytes,
// their bits joined one after the other, are the stream PackLh5 makes.
constexpr size_t kLh5Segment = size_t{1} << 20;
constexpr size_t kLh5History = 8192;
struct Lh5Piece {
    std::vector<uint8_t> bytes;  // the last one padded with zero bits
    uint64_t bits = 0;
};
// Appends a stream of the given bit length (its bytes padded to whole
// bytes) behind the outBits bits already in out; out ends padded again.
void AppendBits(std::vector<uint8_t>& out, uint64_t& outBits, const std::vector<uint8_t>& bytes, uint64_t bits);

Lh5Piece PackLh5Piece(const uint8_t* data, size_t size, size_t begin, size_t end);
