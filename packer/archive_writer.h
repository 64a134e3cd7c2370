// Writing archives: the 21-byte archive header, then for each member its
// 25-byte header, its name and its packed data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "packer/encoder_table.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace packer {

// The format's sizes and counts are signed 32-bit (names signed 16-bit).
constexpr int64_t kLargestSize = 0x7FFFFFFF;
constexpr size_t kLongestName = 0x7FFF;

// Input that the format cannot hold: an oversized file, name or total.
class EArchiveLimit : public Exception {
public:
    using Exception::Exception;
};

// A member name fit for a message: very long ones are cut.
std::string ShownName(const std::string& name);

// Adds up members against the format's limits: a name of at most 32767
// bytes, at most 2147483647 bytes per member and in all. The one place these
// limits are checked; the writer keeps one, and a tool may run one over its
// inputs before any packing starts.
class TArchiveLimits {
public:
    // Raises EArchiveLimit when a member of this name and size would not
    // fit behind those already added; shownAs names it in the message.
    void Check(const std::string& name, int64_t size, const std::string& shownAs) const;
    // Check, then count the member in.
    void Add(const std::string& name, int64_t size, const std::string& shownAs);
    int64_t Total() const { return total_; }

private:
    int64_t total_ = 0;
};

// The three-letter ID of a method number 0..4 ("NON", "RLE", "LZH", "CUS",
// "LH5").
const char* MethodID(uint8_t method);

// A packing tool's name of the method table (codecs/methods.h: "store",
// "rle", ...) to the method number; false for any other.
bool MethodFromName(const std::string& name, uint8_t& method);
// The names MethodFromName takes, in the table's order, for help and
// messages: "store, rle, lzh or lh5".
std::string MethodNames();
// The name of the method the tools pack with unless told (kDefaultMethod).
const char* DefaultMethodName();

struct PackedData {
    uint8_t method = archive_format::kStored;
    std::vector<uint8_t> data;
};

// Packs content with method (0, 1, 2 or 4). When the packed form would not
// be smaller than the content itself, the content is stored instead. A
// method without an encoder here (custom, or unknown) raises Exception.
PackedData PackContent(TEncoderContext& context, uint8_t method, const uint8_t* content, size_t size);
PackedData PackContent(uint8_t method, const uint8_t* content, size_t size);

// A member packed apart from any archive, ready for TArchiveWriter::AddPacked.
struct PackedMember {
    PackedData packed;
    size_t size = 0;       // the content's size
    int32_t checksum = 0;  // its byte sum
};

// Files up to this size are read whole and packed in memory; larger ones a
// piece at a time, their header written first and completed afterwards.
constexpr int64_t kWholeMember = int64_t{1} << 20;

// Packs the file at path, of expectedSize bytes (at most kWholeMember) when
// it was examined, read whole into buffer (kept by the caller for the next
// one). Raises Exception when it cannot be read or reads shorter or longer.
PackedMember PackWholeFile(TEncoderContext& context, uint8_t method, const std::filesystem::path& path,
                           int64_t expectedSize, std::vector<uint8_t>& buffer);

// Raises Exception unless members can be packed with method here: stored or
// a method with an encoder.
void CheckPackingMethod(uint8_t method);

// Byte sum of the content modulo 2^32, as the member header keeps it.
int32_t ContentChecksum(const uint8_t* content, size_t size);

// What a member header takes from the file it was made from.
struct FileFacts {
    int64_t size = 0;
    int32_t fileDate = 0;     // last write, MS-DOS date and time, local time
    int64_t modified = 0;     // last write, seconds since the Unix epoch
    int16_t attributes = 0;   // archive, plus read-only when not writable by its owner
};

// Reads a file's size, date and attributes; raises Exception with the
// system's reason when the file cannot be examined.
FileFacts ReadFileFacts(const std::filesystem::path& path);

// The facts of a file as the system gave them (modified in seconds since the
// Unix epoch), in a member header's terms.
FileFacts FileFactsFrom(int64_t size, int64_t modified, bool ownerWritable);

// Writes one archive to a stream, from its current position on. The archive
// header is written first with TotalSize 0 and completed by Finish(), so the
// stream must be seekable. level goes to the encoder (LH5: 0 is the
// default, 1..9 from fastest to smallest). A method that cannot be packed
// here raises Exception before anything is written.
class TArchiveWriter {
public:
    TArchiveWriter(TStream& dest, uint8_t archiveMethod, int level = 0);

    // Packs content with the archive's method (or stores it, see
    // PackContent) and writes the member. Raises EArchiveLimit for a name or
    // content the format cannot hold, or when the total would overflow.
    // Returns the header as written.
    MemberHeader Add(const std::string& name, const uint8_t* content, size_t size,
                     int32_t fileDate, int16_t attributes);

    // Writes a member whose data is already packed.
    MemberHeader AddPacked(const std::string& name, const PackedData& packed, size_t unpackedSize,
                           int32_t checksum, int32_t fileDate, int16_t attributes);

    // Packs the file at path as one member, reading it a piece at a time, so
    // that memory stays bounded whatever its size. expectedSize is the size the
    // file had when it was examined; a file that reads shorter or longer
    // raises Exception: it changed while it was packed. Like Add, a member
    // that its method would not make smaller is stored.
    MemberHeader AddFile(const std::string& name, const std::filesystem::path& path, int64_t expectedSize,
                         int32_t fileDate, int16_t attributes);

    // Fills in the archive header's TotalSize and leaves the stream behind
    // the last member.
    void Finish();

    int32_t TotalSize() const { return static_cast<int32_t>(limits_.Total()); }

private:
    MemberHeader AddFileStreaming(const std::string& name, const std::filesystem::path& path,
                                  int64_t expectedSize, int32_t fileDate, int16_t attributes);

    TStream& dest_;
    uint8_t method_;
    TEncoderContext encoders_;
    std::vector<uint8_t> content_;  // a small file's bytes, kept for the next one
    int64_t headerPos_;
    ArchiveHeader header_;
    TArchiveLimits limits_;
};

}  // namespace packer
