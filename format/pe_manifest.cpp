#include "format/pe_manifest.h"

#include <cstring>

#include "format/byte_order.h"

namespace pe_image {
namespace {

using byte_order::GetU16;
using byte_order::GetU32;

constexpr size_t kNewHeaderOffsetField = 0x3C;
constexpr size_t kSignatureSize = 4;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionCountField = 2;
constexpr size_t kOptionalHeaderSizeField = 16;
constexpr size_t kChecksumField = 64;  // within the optional header, PE32 and PE32+
constexpr uint16_t kMagicPe32 = 0x10B;
// Where the count of data directories and the directories stand.
constexpr size_t kDirectoryCountPe32 = 92, kDirectoryCountPe32Plus = 108;
constexpr size_t kResourceDirectory = 2;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kRtManifest = 24;
constexpr uint32_t kManifestId = 1;  // the process's own manifest
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr int kMaxLevels = 3;  // type, name, language

struct TImage {
    const uint8_t* data;
    size_t size;
    size_t optional = 0;  // offset of the optional header
    size_t sections = 0;  // offset of the section table
    unsigned sectionCount = 0;

    void Need(uint64_t offset, uint64_t count, const char* what) const {
        if (offset > size || count > size - offset) throw EInvalidImage(std::string(what) + " lies outside the file");
    }

    // The file offset of count bytes at an address of the loaded image.
    size_t FileOffset(uint32_t rva, uint32_t count, const char* what) const {
        for (unsigned i = 0; i < sectionCount; ++i) {
            const uint8_t* s = data + sections + size_t{i} * kSectionHeaderSize;
            const uint32_t virtualAddress = GetU32(s + 12), rawSize = GetU32(s + 16), rawPointer = GetU32(s + 20);
            if (rva >= virtualAddress && uint64_t{rva} + count <= uint64_t{virtualAddress} + rawSize) {
                const uint64_t offset = uint64_t{rawPointer} + (rva - virtualAddress);
                Need(offset, count, what);
                return static_cast<size_t>(offset);
            }
        }
        throw EInvalidImage(std::string(what) + " lies in no section's file data");
    }
};

TImage Headers(const uint8_t* data, size_t size) {
    TImage image{data, size};
    ImageEnd(data, size);  // the checks every reader of the image makes
    const size_t pe = GetU32(data + kNewHeaderOffsetField);
    const uint8_t* fileHeader = data + pe + kSignatureSize;
    image.sectionCount = GetU16(fileHeader + kSectionCountField);
    image.optional = pe + kSignatureSize + kFileHeaderSize;
    image.sections = image.optional + GetU16(fileHeader + kOptionalHeaderSizeField);
    return image;
}

// The entry of one id in a resource directory at offset dir (from the
// resource section's start base); 0 when there is none.
uint32_t EntryOf(const TImage& image, size_t base, size_t dir, uint32_t id, bool anyId) {
    image.Need(uint64_t{base} + dir, 16, "the resource directory");
    const uint8_t* d = image.data + base + dir;
    const unsigned named = GetU16(d + 12), ids = GetU16(d + 14);
    image.Need(uint64_t{base} + dir + 16, (uint64_t{named} + ids) * 8, "the resource directory");
    for (unsigned i = named; i < named + ids; ++i) {
        const uint8_t* e = d + 16 + size_t{i} * 8;
        if (anyId || GetU32(e) == id) return GetU32(e + 4);
    }
    return 0;
}

}  // namespace

TManifestSpan FindManifest(const uint8_t* data, size_t size) {
    const TImage image = Headers(data, size);
    const bool pe32 = GetU16(data + image.optional) == kMagicPe32;
    const size_t countField = image.optional + (pe32 ? kDirectoryCountPe32 : kDirectoryCountPe32Plus);
    image.Need(countField, 4, "the data directories");
    if (GetU32(data + countField) <= kResourceDirectory) return {};
    const size_t entry = countField + 4 + kResourceDirectory * 8;
    image.Need(entry, 8, "the data directories");
    const uint32_t rva = GetU32(data + entry), length = GetU32(data + entry + 4);
    if (rva == 0 || length == 0) return {};
    const size_t base = image.FileOffset(rva, 16, "the resource directory");

    // Type RT_MANIFEST, name 1, the first language: a data entry.
    uint32_t at = 0;
    const uint32_t path[kMaxLevels] = {kRtManifest, kManifestId, 0};
    for (int level = 0; level < kMaxLevels; ++level) {
        at = EntryOf(image, base, at & ~kSubdirectory, path[level], level == 2);
        if (at == 0) return {};
        if ((at & kSubdirectory) == 0) {
            if (level != 2) throw EInvalidImage("the manifest's resource directory ends early");
        } else if (level == 2) {
            throw EInvalidImage("the manifest's resource directory goes deeper than a language");
        }
    }
    image.Need(uint64_t{base} + at, 16, "the manifest's resource entry");
    const uint32_t dataRva = GetU32(data + base + at), dataSize = GetU32(data + base + at + 4);
    return {image.FileOffset(dataRva, dataSize, "the manifest"), dataSize};
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of requestedExecutionLevel's level attribute in the text:
// where it starts, its length, and how many blanks follow its closing quote.
struct TLevelSpan {
    size_t value = std::string::npos;
    size_t length = 0;
    size_t blanks = 0;
    bool attributeFollows = false;
};

TLevelSpan FindLevel(const std::string& text) {
    TLevelSpan span;
    const size_t element = text.find("requestedExecutionLevel");
    if (element == std::string::npos) return span;
    const size_t end = text.find('>', element);
    if (end == std::string::npos) return span;
    for (size_t p = element; p < end; ++p) {
        if (!Blank(text[p]) || text.compare(p + 1, 5, "level") != 0) continue;
        size_t q = p + 6;
        while (q < end && Blank(text[q])) ++q;
        if (q >= end || text[q] != '=') continue;
        ++q;
        while (q < end && Blank(text[q])) ++q;
        if (q >= end || (text[q] != '"' && text[q] != '\'')) continue;
        const size_t close = text.find(text[q], q + 1);
        if (close == std::string::npos || close > end) return span;
        span.value = q + 1;
        span.length = close - span.value;
        size_t r = close + 1;
        while (r < end && Blank(text[r])) ++r;
        span.blanks = r - close - 1;
        span.attributeFollows = text[r] != '/' && text[r] != '>';
        return span;
    }
    return span;
}

// The checksum of the optional header, over the whole file with the field
// itself taken as zero: 16-bit words added with their carries, plus the length.
uint32_t Checksum(const std::vector<uint8_t>& image, size_t field) {
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        if (i == field || i == field + 2) continue;
        uint32_t word = image[i];
        if (i + 1 < image.size()) word |= uint32_t{image[i + 1]} << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

}  // namespace

std::string ExecutionLevel(const uint8_t* data, size_t size) {
    const TManifestSpan manifest = FindManifest(data, size);
    if (manifest.length == 0) return {};
    const std::string text(reinterpret_cast<const char*>(data + manifest.offset), manifest.length);
    const TLevelSpan level = FindLevel(text);
    return level.value == std::string::npos ? std::string() : text.substr(level.value, level.length);
}

void SetExecutionLevel(std::vector<uint8_t>& image, const std::string& level) {
    const TManifestSpan manifest = FindManifest(image.data(), image.size());
    if (manifest.length == 0) throw Exception("the program has no manifest (RT_MANIFEST resource 1)");
    const std::string text(reinterpret_cast<const char*>(image.data() + manifest.offset), manifest.length);
    const TLevelSpan span = FindLevel(text);
    if (span.value == std::string::npos)
        throw Exception("its manifest has no requestedExecutionLevel with a level attribute");
    // The value, its closing quote, and a blank before a following attribute.
    const size_t room = span.length + 1 + span.blanks;
    const size_t needed = level.size() + 1 + (span.attributeFollows ? 1 : 0);
    if (needed > room)
        throw Exception("its manifest has room for a level of " + std::to_string(room - 1 - span.attributeFollows) +
                            " characters, not for " + level);
    std::string written = level + text[span.value - 1];
    written.append(room - written.size(), ' ');
    std::memcpy(image.data() + manifest.offset + span.value, written.data(), written.size());

    const TImage headers = Headers(image.data(), image.size());
    const size_t field = headers.optional + kChecksumField;
    if (GetU32(image.data() + field) != 0) {
        const uint32_t sum = Checksum(image, field);
        for (int i = 0; i < 4; ++i) image[field + i] = static_cast<uint8_t>(sum >> (8 * i));
    }
}

}  // namespace pe_image
