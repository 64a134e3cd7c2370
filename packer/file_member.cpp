// One member packed from a file. A small file is read whole and packed in
// memory; a large one is packed while it is read: the header is written
// first and completed when the data is known. A member whose packed form
// would not be smaller is stored instead; the packing stops as soon as its
// output reaches the file's size, so the stored bytes cover all of it.
#include <algorithm>
#include <cstring>
#include <exception>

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
        const size_t n = in_.Read(buffer, want);
        read_ += static_cast<int64_t>(n);
        sum_ += Sum(buffer, n);
        if (read_ > expected_ || (n == 0 && read_ < expected_))
            throw Exception(path_.string() + ": the file changed size while it was read (" +
                            std::to_string(expected_) + " bytes when examined, " +
                            (read_ > expected_ ? "more" : std::to_string(read_)) + " now); not packed");
        return n;
    }
    uint32_t Checksum() const { return sum_; }

private:
    static uint32_t Sum(const uint8_t* p, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i < n; ++i) s += p[i];
        return s;
    }
    TNativeFileReader in_;  // no stdio buffer: the reads are large, or whole files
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

}  // namespace

PackedMember PackWholeFile(TEncoderContext& context, uint8_t method, const std::filesystem::path& path,
                           int64_t expectedSize, std::vector<uint8_t>& buffer) {
    CheckedReader in(path, expectedSize);
    buffer.resize(static_cast<size_t>(expectedSize) + 1);
    PackedMember m;
    m.size = Fill(in, buffer, 0);
    m.packed = PackContent(context, method, buffer.data(), m.size);
    m.checksum = static_cast<int32_t>(in.Checksum());
    return m;
}

MemberHeader TArchiveWriter::AddFile(const std::string& name, const std::filesystem::path& path,
                                     int64_t expectedSize, int32_t fileDate, int16_t attributes) {
    limits_.Check(name, std::max<int64_t>(expectedSize, 0), ShownName(name));
    if (expectedSize > kWholeMember) return AddFileStreaming(name, path, expectedSize, fileDate, attributes);
    // A small file is read whole and packed in memory, so that its header is
    // written once, behind nothing to go back to: no seeks, and the output
    // stream's buffer gathers many members into one write.
    const PackedMember m = PackWholeFile(encoders_, method_, path, expectedSize, content_);
    return AddPacked(name, m.packed, m.size, m.checksum, fileDate, attributes);
}

MemberHeader TArchiveWriter::AddFileStreaming(const std::string& name, const std::filesystem::path& path,
                                              int64_t expectedSize, int32_t fileDate, int16_t attributes) {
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

    const EncoderInfo* encoder = FindEncoder(method_);  // none for stored
    bool stored = encoder == nullptr;
    uint32_t sum = 0;
    int64_t packedSize = 0;
    if (!stored) {
        CheckedReader in(path, expectedSize);
        PackedSink sink(dest_, expectedSize);
        try {
            encoder->packStream(
                encoders_, [&](uint8_t* buffer, size_t count) { return in.Read(buffer, count); },
                [&](const uint8_t* bytes, size_t n) { sink.Write(bytes, n); });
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
