// One member packed from a file while it is read: the header is written
// first and completed when the data is known. A member whose packed form
// would not be smaller is stored instead; the packing stops as soon as its
// output reaches the file's size, so the stored bytes cover all of it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "packer/archive_writer.h"
#include "packer/encoders.h"
#include "packer/output_file.h"

namespace packer {

namespace {

constexpr int32_t kChunk = 1 << 16;

// Raised inside the packing when its output reaches the member's size.
struct NoGain {};

// Packed bytes on their way to the archive, counted against the limit.
class PackedSink {
public:
    PackedSink(TStream& dest, int64_t limit) : dest_(dest), limit_(limit) {}
    void Write(const uint8_t* data, size_t n) {
        if (n == 0) return;
        if (written_ + static_cast<int64_t>(n) >= limit_) throw NoGain{};
        dest_.WriteBuffer(data, static_cast<int32_t>(n));
        written_ += static_cast<int64_t>(n);
    }
    int64_t Written() const { return written_; }

private:
    TStream& dest_;
    int64_t limit_;
    int64_t written_ = 0;
};

// Joins bit streams (each padded to whole bytes) into one; only whole bytes
// leave, the last partial one waits for the next piece or Finish().
class BitJoiner {
public:
    explicit BitJoiner(PackedSink& sink) : sink_(sink) {}
    void Append(const std::vector<uint8_t>& bytes, uint64_t bits) {
        std::vector<uint8_t> out;
        out.reserve(bytes.size() + 1);
        uint64_t total = pendingBits_;
        if (pendingBits_ > 0) out.push_back(pending_);
        AppendBits(out, total, bytes, bits);
        const size_t whole = static_cast<size_t>(total / 8);
        pendingBits_ = static_cast<unsigned>(total % 8);
        if (pendingBits_ > 0) pending_ = out[whole];
        sink_.Write(out.data(), whole);
    }
    void Finish() {
        if (pendingBits_ > 0) sink_.Write(&pending_, 1);
        pendingBits_ = 0;
    }

private:
    PackedSink& sink_;
    uint8_t pending_ = 0;
    unsigned pendingBits_ = 0;
};

// Reads the file and counts what it delivers against the size it had.
class CheckedReader {
public:
    CheckedReader(const std::filesystem::path& path, int64_t expected) : in_(path), path_(path), expected_(expected) {}
    // Up to count bytes; 0 at the end. Raises when the file turns out
    // longer or shorter than it was.
    size_t Read(uint8_t* buffer, size_t count) {
        int64_t left = expected_ - read_;
        // One byte more than expected at the end tells that it grew.
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), left + (left == 0)));
        if (want == 0) return 0;
        int32_t n = in_.Read(buffer, static_cast<int32_t>(want));
        read_ += n;
        sum_ += Sum(buffer, static_cast<size_t>(n));
        if (read_ > expected_ || (n == 0 && read_ < expected_))
            throw Exception(path_.string() + ": the file changed size while it was read (" +
                            std::to_string(expected_) + " bytes when examined, " +
                            (read_ > expected_ ? "more" : std::to_string(read_)) + " now); not packed");
        return static_cast<size_t>(n);
    }
    uint32_t Checksum() const { return sum_; }

private:
    static uint32_t Sum(const uint8_t* p, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i < n; ++i) s += p[i];
        return s;
    }
    TNativeFileStream in_;
    std::filesystem::path path_;
    int64_t expected_;
    int64_t read_ = 0;
    uint32_t sum_ = 0;
};

// Fills buffer from the reader up to its size or the file's end.
size_t Fill(CheckedReader& in, std::vector<uint8_t>& buffer, size_t from) {
    size_t at = from;
    while (at < buffer.size()) {
        size_t n = in.Read(buffer.data() + at, std::min<size_t>(buffer.size() - at, kChunk));
        if (n == 0) break;
        at += n;
    }
    return at;
}

void PackStoredCopy(CheckedReader& in, TStream& dest) {
    std::vector<uint8_t> buffer(kChunk);
    for (size_t n; (n = in.Read(buffer.data(), buffer.size())) > 0;) dest.WriteBuffer(buffer.data(), static_cast<int32_t>(n));
}

void PackRleStream(CheckedReader& in, PackedSink& sink) {
    // Every run carries its own literal, so chunks packed one by one join
    // into one valid stream.
    std::vector<uint8_t> buffer(kChunk);
    for (size_t n; (n = in.Read(buffer.data(), buffer.size())) > 0;) {
        std::vector<uint8_t> packed = PackRle(buffer.data(), n);
        sink.Write(packed.data(), packed.size());
    }
}

void PackLh5Stream(CheckedReader& in, PackedSink& sink) {
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    const size_t batch = threads * kLh5Segment;
    constexpr size_t kLookahead = 4;  // the match finder hashes four bytes ahead
    BitJoiner joiner(sink);
    // [history | batch of segments | lookahead]
    std::vector<uint8_t> buffer(kLh5History + batch + kLookahead);
    size_t history = 0;
    size_t filled = Fill(in, buffer, 0);
    for (;;) {
        const bool atEnd = filled < history + batch + kLookahead;
        const size_t dataEnd = atEnd ? filled : history + batch;
        if (dataEnd == history) break;
        const size_t segments = (dataEnd - history + kLh5Segment - 1) / kLh5Segment;
        std::vector<Lh5Piece> pieces(segments);
        std::vector<std::exception_ptr> errors(segments);
        auto work = [&](size_t k) {
            try {
                size_t begin = history + k * kLh5Segment;
                pieces[k] = PackLh5Piece(buffer.data(), filled, begin, std::min(dataEnd, begin + kLh5Segment));
            } catch (...) {
                errors[k] = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        for (size_t k = 1; k < segments; ++k) {
            try {
                helpers.emplace_back(work, k);
            } catch (const std::system_error&) {
                work(k);  // no thread to be had: do it here
            }
        }
        work(0);
        for (auto& t : helpers) t.join();
        for (auto& e : errors)
            if (e) std::rethrow_exception(e);
        for (auto& p : pieces) {
            joiner.Append(p.bytes, p.bits);
            p = {};
        }
        if (atEnd) break;
        // Keep the window the next segments may reach back into, and the
        // bytes read ahead.
        const size_t keepFrom = dataEnd - kLh5History;
        std::memmove(buffer.data(), buffer.data() + keepFrom, filled - keepFrom);
        history = kLh5History;
        filled = Fill(in, buffer, filled - keepFrom);
    }
    joiner.Finish();
}

}  // namespace

MemberHeader TArchiveWriter::AddFile(const std::string& name, const std::filesystem::path& path,
                                     int64_t expectedSize, int32_t fileDate, int16_t attributes) {
    limits_.Check(name, std::max<int64_t>(expectedSize, 0), ShownName(name));
    const int64_t headerPos = dest_.Position();
    MemberHeader h;
    h.NameLength = static_cast<int16_t>(name.size());
    h.FileDate = fileDate;
    h.Attributes = attributes;
    h.UnpackedSize = static_cast<int32_t>(expectedSize);
    h.Lock = 0;
    uint8_t raw[archive_format::kMemberHeaderSize];
    h.Encode(raw);
    dest_.WriteBuffer(raw, sizeof raw);
    dest_.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
    const int64_t dataPos = dest_.Position();

    bool stored = method_ == archive_format::kStored || expectedSize == 0;
    uint32_t sum = 0;
    int64_t packedSize = 0;
    if (!stored) {
        CheckedReader in(path, expectedSize);
        PackedSink sink(dest_, expectedSize);
        try {
            switch (method_) {
                case archive_format::kRle: PackRleStream(in, sink); break;
                case archive_format::kLh5: PackLh5Stream(in, sink); break;
                default:
                    PackLzhStream([&](uint8_t* buffer, size_t count) { return in.Read(buffer, count); },
                                  [&](const uint8_t* bytes, size_t n) { sink.Write(bytes, n); });
                    break;
            }
            sum = in.Checksum();
            packedSize = sink.Written();
        } catch (const NoGain&) {
            stored = true;
            dest_.SetPosition(dataPos);
        }
    }
    if (stored) {
        CheckedReader in(path, expectedSize);
        PackStoredCopy(in, dest_);
        sum = in.Checksum();
        packedSize = expectedSize;
    }
    h.CompressedSize = static_cast<int32_t>(packedSize);
    h.Method = stored ? static_cast<uint8_t>(archive_format::kStored) : method_;
    h.Checksum = static_cast<int32_t>(sum);
    const int64_t end = dest_.Position();
    h.Encode(raw);
    dest_.SetPosition(headerPos);
    dest_.WriteBuffer(raw, sizeof raw);
    dest_.SetPosition(end);
    limits_.Add(name, expectedSize, ShownName(name));
    return h;
}

}  // namespace packer
