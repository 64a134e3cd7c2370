// A memory stream whose reads deliver fewer bytes than asked, for the tests
// and fuzz targets that check how a reader copes with short reads. Header
// only, so that the fuzz targets build without the test support library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/stream.h"

namespace testing_support {

class TShortReadStream : public TMemoryStream {
public:
    // Each read delivers at most the next of pieces, taken in turn (0
    // delivers nothing that time); no pieces: reads are served in full.
    TShortReadStream(std::vector<uint8_t> data, std::vector<int32_t> pieces)
        : TMemoryStream(std::move(data)), pieces_(std::move(pieces)) {}
    // Reads are served in full, and recorded.
    explicit TShortReadStream(std::vector<uint8_t> data) : TMemoryStream(std::move(data)) {}
    // Each read delivers at most piece bytes.
    TShortReadStream(std::vector<uint8_t> data, int32_t piece)
        : TShortReadStream(std::move(data), std::vector<int32_t>{piece}) {}

    int32_t Read(void* buffer, int32_t count) override {
        asked_.push_back(count);
        const int32_t limit = pieces_.empty() ? count : pieces_[(asked_.size() - 1) % pieces_.size()];
        return TMemoryStream::Read(buffer, std::min(count, limit));
    }

    // How many reads were made, and what each asked for.
    int Reads() const { return static_cast<int>(asked_.size()); }
    const std::vector<int32_t>& Asked() const { return asked_; }

private:
    std::vector<int32_t> pieces_;
    std::vector<int32_t> asked_;
};

}  // namespace testing_support
