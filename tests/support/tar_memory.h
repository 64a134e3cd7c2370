// The tar writer's sink and the reader's source over bytes in memory. The
// source hands out at most step bytes a call, as a decompressor gives what
// it has, not what was asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "format/tar.h"

namespace testing_support {

struct MemorySink : tar::TByteSink {
    std::vector<uint8_t> bytes;
    void Write(const void* data, size_t count) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    }
};

struct MemorySource : tar::TByteSource {
    const std::vector<uint8_t>& bytes;
    size_t at = 0, step;
    explicit MemorySource(const std::vector<uint8_t>& b, size_t s = std::numeric_limits<size_t>::max())
        : bytes(b), step(s) {}
    size_t Read(void* buffer, size_t count) override {
        const size_t n = std::min({count, step, bytes.size() - at});
        if (n > 0) std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
    }
};

}  // namespace testing_support
