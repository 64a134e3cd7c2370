// Encoders of the packed methods. Each turns a whole buffer into the packed
// stream that the matching decoder expands back to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/no_copy.h"

std::vector<uint8_t> PackRle(const uint8_t* data, size_t size);  // method 1
std::vector<uint8_t> PackLzh(const uint8_t* data, size_t size);  // method 2

// Input read a piece at a time (read returns 0 at the end) and the packed
// bytes handed on as they are made.
using PackReader = std::function<size_t(uint8_t*, size_t)>;
using PackWriter = std::function<void(const uint8_t*, size_t)>;

// Method 2 in pieces: the stream PackLzh makes of the same bytes, in bounded
// memory.
void PackLzhStream(const PackReader& read, const PackWriter& write);

// Method 4. Levels run from 1 (fastest) to kLh5MaxLevel (smallest); 0 means
// kLh5DefaultLevel.
constexpr int kLh5DefaultLevel = 5;
constexpr int kLh5MaxLevel = 9;

// Inputs over kLh5Segment bytes are packed in segments of that size, side by
// side on several threads; a segment ends its last block and its matches
// reach back at most kLh5History bytes into the one before.
constexpr size_t kLh5Segment = size_t{1} << 20;
constexpr size_t kLh5History = 8192;

// The LH5 packer with its work areas (hash tables, parse arrays, one set per
// thread), which it keeps from one input to the next: setting them up costs
// more than packing a small file. Pack and PackStream give the same stream
// for the same bytes.
class TLh5Encoder : private TNoCopy {
public:
    explicit TLh5Encoder(int level = 0);
    ~TLh5Encoder();

    std::vector<uint8_t> Pack(const uint8_t* data, size_t size);
    // Memory stays bounded whatever the input's length.
    void PackStream(const PackReader& read, const PackWriter& write);

private:
    struct TWork;
    std::unique_ptr<TWork> work_;
};

std::vector<uint8_t> PackLh5(const uint8_t* data, size_t size, int level = 0);

// Appends a stream of the given bit length (its bytes padded to whole
// bytes) behind the outBits bits already in out; out ends padded again.
void AppendBits(std::vector<uint8_t>& out, uint64_t& outBits, const std::vector<uint8_t>& bytes, uint64_t bits);
