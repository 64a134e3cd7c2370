// Writing archives: method names, packing a member's content, and the archive
// and member headers.
#include "packer/archive_writer.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "archive/quarry.h"
#include "platform/filesys.h"

namespace packer {

// Builds an archive on a stream, one member after another. The constructor writes an archive
// header to hold the place; Add checks the limits, packs and sums the content and passes the
// result to AddPacked, which writes member header, name and data; Finish goes back to complete the
// archive header. The running total in limits_ ties these together: it refuses a member that would
// overflow it and supplies the header's TotalSize. ReadFileFacts and FileFactsFrom turn a file's
// size, time and permissions into values a member header takes.
std::string ShownName(const std::string& name) { return name.size() <= 60 ? name : name.substr(0, 60) + "..."; }

void TArchiveLimits::Check(const std::string& name, int64_t size, const std::string& shownAs) const {
    if (name.size() > kLongestName)
        throw EArchiveLimit(shownAs + ": member name is " + std::to_string(name.size()) +
                            " bytes long; the archive format allows at most 32767");
    if (size > kLargestSize)
        throw EArchiveLimit(shownAs + ": " + std::to_string(size) +
                            " bytes; the archive format allows at most 2147483647 per file");
    // Both terms are at most 2147483647 by now, so the 64-bit sum cannot overflow. With a total of
    // 2147483000, a member of 647 bytes still fits and one of 648 is refused.
    if (total_ + size > kLargestSize)
        throw EArchiveLimit("the files add up to more than 2147483647 bytes (at " + shownAs +
                            "); the archive's total size would overflow");
}

void TArchiveLimits::Add(const std::string& name, int64_t size, const std::string& shownAs) {
    // Throws before the total changes, so a refused member is not counted.
    Check(name, size, shownAs);
    total_ += size;
}

const char* MethodID(uint8_t method) {
    const codec_methods::MethodInfo* m = codec_methods::FindMethod(method);
    // Never null, so the constructor can copy three characters from any result.
    return m != nullptr ? m->id : "???";
}

bool MethodFromName(const std::string& name, uint8_t& method) {
    const codec_methods::MethodInfo* m = codec_methods::FindMethodByName(name);
    // method keeps its old value when the name is unknown.
    if (m == nullptr) return false;
    method = m->number;
    return true;
}

std::string MethodNames() {
    std::vector<const char*> names;
    // The walk ends at the first number the table lacks, so a method numbered behind a gap would
    // not be listed. Entries without a name are passed over.
    for (unsigned n = 0; const codec_methods::MethodInfo* m = codec_methods::FindMethod(static_cast<uint8_t>(n)); ++n)
        if (m->name != nullptr) names.push_back(m->name);
    std::string text;
    // The separator goes before the name: of four names, those at 1 and 2 get a comma and the one
    // at 3 gets "or". Index 0 is tested first, so a single name stands alone.
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return text;
}

// The result is used without a null test, so kDefaultMethod must stay in the method table.
const char* DefaultMethodName() { return codec_methods::FindMethod(kDefaultMethod)->name; }

void CheckPackingMethod(uint8_t method) {
    // Stored needs no encoder, so it passes before the lookup.
    if (method == archive_format::kStored || FindEncoder(method) != nullptr) return;
    const codec_methods::MethodInfo* m = codec_methods::FindMethod(method);
    throw Exception("No encoder for method " + std::to_string(method) +
                    (m != nullptr ? std::string(" (") + m->id + ")" : std::string()) +
                    "; members of it are made by their own tool, never packed here");
}

PackedData PackContent(TEncoderContext& context, uint8_t method, const uint8_t* content, size_t size) {
    // Must come first: the encoder found below is used without a null test.
    CheckPackingMethod(method);
    PackedData out;
    if (method != archive_format::kStored) out.data = FindEncoder(method)->packWhole(context, content, size);
    out.method = method;
    // Equal size counts as no gain: a stored member is read without decoding.
    if (method == archive_format::kStored || out.data.size() >= size) {
        // The method changes together with the data, since the member header records it for the
        // reader. Content of 100 bytes that packs to 100 or more is stored, at 99 it stays packed;
        // empty content is always stored.
        out.method = archive_format::kStored;
        out.data.assign(content, content + size);
    }
    return out;
}

PackedData PackContent(uint8_t method, const uint8_t* content, size_t size) {
    TEncoderContext context;
    return PackContent(context, method, content, size);
}

int32_t ContentChecksum(const uint8_t* content, size_t size) {
    // Unsigned, so that a long sum wraps instead of overflowing; from 2^31 on the result is
    // negative with the same bits.
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += content[i];
    return static_cast<int32_t>(sum);
}

FileFacts ReadFileFacts(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // One error code serves all three calls. Each runs only if the one before succeeded, so the
    // first failure's reason reaches the message.
    std::error_code ec;
    int64_t size = 0;
    fs::file_status st = fs::status(path, ec);
    if (!ec) {
        auto bytes = fs::file_size(path, ec);
        if (!ec) size = static_cast<int64_t>(bytes);
    }
    fs::file_time_type written{};
    if (!ec) written = fs::last_write_time(path, ec);
    if (ec) throw Exception("Cannot examine " + path.string() + ": " + ec.message());

    auto sys = std::chrono::file_clock::to_sys(written);
    // floor rounds to the earlier second before 1970 too: half a second before the epoch gives -1,
    // where truncation would give 0.
    const int64_t unixTime = std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
    return FileFactsFrom(size, unixTime, (st.permissions() & fs::perms::owner_write) != fs::perms::none);
}

FileFacts FileFactsFrom(int64_t size, int64_t modified, bool ownerWritable) {
    FileFacts facts;
    facts.size = size;
    facts.modified = modified;
    facts.fileDate = platform::UnixToDosDateTime(modified);
    facts.attributes = platform::kAttrArchive;
    if (!ownerWritable) facts.attributes |= platform::kAttrReadOnly;
    return facts;
}

TArchiveWriter::TArchiveWriter(TStream& dest, uint8_t archiveMethod, int level)
    : dest_(dest), method_(archiveMethod), encoders_(level) {
    CheckPackingMethod(archiveMethod);
    std::copy(archive_format::kSignature, archive_format::kSignature + 5, header_.Signature);
    const char* id = MethodID(archiveMethod);
    // The header's field has no room for a terminating zero, so just the three letters are copied.
    std::copy(id, id + 3, header_.MethodID);
    header_.ArchiveType = archive_format::kArchiveTypeMulti;
    headerPos_ = dest_.Position();
    uint8_t raw[archive_format::kArchiveHeaderSize];
    header_.Encode(raw);
    dest_.WriteBuffer(raw, sizeof raw);
}

MemberHeader TArchiveWriter::Add(const std::string& name, const uint8_t* content, size_t size,
                                 int32_t fileDate, int16_t attributes) {
    limits_.Check(name, static_cast<int64_t>(size), ShownName(name));  // before spending time on packing
    PackedData packed = PackContent(encoders_, method_, content, size);
    // The checksum covers the unpacked content, whether the member ends up packed or stored.
    return AddPacked(name, packed, size, ContentChecksum(content, size), fileDate, attributes);
}

MemberHeader TArchiveWriter::AddPacked(const std::string& name, const PackedData& packed,
                                       size_t unpackedSize, int32_t checksum, int32_t fileDate,
                                       int16_t attributes) {
    // A size_t past int64's range is past the limit too.
    const int64_t size = unpackedSize > static_cast<size_t>(kLargestSize) ? kLargestSize + 1
                                                                         : static_cast<int64_t>(unpackedSize);
    // Every check comes before the first write, so a refused member leaves the stream and the
    // total as they were.
    limits_.Check(name, size, ShownName(name));
    if (packed.data.size() > static_cast<size_t>(kLargestSize))
        throw EArchiveLimit(ShownName(name) + ": packed data larger than 2147483647 bytes");

    MemberHeader h;
    // The checks above make these narrowing casts exact: a name of 32767 bytes just fits 16 bits.
    h.NameLength = static_cast<int16_t>(name.size());
    h.FileDate = fileDate;
    h.Attributes = attributes;
    h.UnpackedSize = static_cast<int32_t>(unpackedSize);
    h.CompressedSize = static_cast<int32_t>(packed.data.size());
    h.Method = packed.method;
    h.Checksum = checksum;
    h.Lock = 0;
    uint8_t raw[archive_format::kMemberHeaderSize];
    h.Encode(raw);
    dest_.WriteBuffer(raw, sizeof raw);
    dest_.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
    // TStream writes take 32-bit counts; the data fits in one.
    if (!packed.data.empty())
        dest_.WriteBuffer(packed.data.data(), static_cast<int32_t>(packed.data.size()));
    // Counted once the writes have succeeded, and by unpacked size, so TotalSize is the sum of the
    // contents, not of the packed data.
    limits_.Add(name, size, ShownName(name));
    return h;
}

void TArchiveWriter::Finish() {
    int64_t end = dest_.Position();
    header_.TotalSize = TotalSize();
    uint8_t raw[archive_format::kArchiveHeaderSize];
    header_.Encode(raw);
    // The header has the same length as the one first written, so it replaces that one without
    // touching the first member.
    dest_.SetPosition(headerPos_);
    dest_.WriteBuffer(raw, sizeof raw);
    // Without this, anything written next would overwrite the first member.
    dest_.SetPosition(end);
}

}  // namespace packer
