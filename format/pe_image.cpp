#include "format/pe_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/byte_order.h"

namespace pe_image {
namespace {

// Field offsets of the on-disk layout (all values little-endian).
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kNewHeaderOffsetField = 0x3C;   // e_lfanew
constexpr size_t kSignatureSize = 4;             // "PE\0\0"
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionCountField = 2;         // within the file header
constexpr size_t kOptionalHeaderSizeField = 16;  // within the file header
constexpr size_t kSizeOfHeadersField = 60;       // same place in PE32 and PE32+
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kRawSizeField = 16;
constexpr size_t kRawPointerField = 20;

using byte_order::GetU16;
using byte_order::GetU32;

// By hand: printf would link MinGW's whole formatter into the stub.
std::string Hex(uint32_t value) {
    // Digits come out lowest first and each goes in front: 0x10B yields B, then 0, then 1. The
    // body runs once before the test, so zero gives "0x0" and not a bare prefix.
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

// read(offset, into, count) reads `count` bytes at `offset`; the parser has
// checked the range against the file's size before it asks. A template, not
// a std::function: the stub, which reads only a stream, carries no wrapper.
template <typename ReadAt>
int64_t Parse(uint64_t fileSize, const ReadAt& read) {
    // The subtraction is reached only when offset is within the file, so it cannot wrap, and
    // offset + count is never formed. In a 100-byte file, offset 90 with count 20 fails (20 > 10),
    // while offset 100 with count 0 passes.
    auto need = [&](uint64_t offset, uint64_t count, const char* what) {
        if (offset > fileSize || count > fileSize - offset)
            throw EInvalidImage(std::string(what) + " lies outside the file");
    };

    need(0, kDosHeaderSize, "the DOS header");
    uint8_t dos[kDosHeaderSize];
    read(0, dos, sizeof dos);
    if (dos[0] != 'M' || dos[1] != 'Z') throw EInvalidImage("no MZ signature");
    const uint64_t peOffset = GetU32(dos + kNewHeaderOffsetField);

    uint8_t head[kSignatureSize + kFileHeaderSize];
    need(peOffset, sizeof head, "the PE header");
    read(peOffset, head, sizeof head);
    if (std::memcmp(head, "PE\0\0", kSignatureSize) != 0)
        throw EInvalidImage("no PE signature at " + Hex(static_cast<uint32_t>(peOffset)));
    const uint8_t* fileHeader = head + kSignatureSize;
    const unsigned sectionCount = GetU16(fileHeader + kSectionCountField);
    const unsigned optionalSize = GetU16(fileHeader + kOptionalHeaderSizeField);

    const uint64_t optionalOffset = peOffset + sizeof head;
    // The size of the headers is the last field used and ends at byte 64, so a shorter optional
    // header is refused before the fixed 64-byte read below.
    if (optionalSize < kSizeOfHeadersField + 4)
        throw EInvalidImage("optional header of " + std::to_string(optionalSize) +
                            " bytes is too short");
    need(optionalOffset, optionalSize, "the optional header");
    uint8_t optional[kSizeOfHeadersField + 4];
    read(optionalOffset, optional, sizeof optional);
    const uint16_t magic = GetU16(optional);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        throw EInvalidImage("unknown optional header magic " + Hex(magic));
    const uint64_t headersSize = GetU32(optional + kSizeOfHeadersField);
    need(0, headersSize, "the headers' declared size");

    // The table starts behind the declared optional header, however much of it was read. A 16-bit
    // count limits it to 65535 * 40 = 2621400 bytes, and the range check comes before the
    // allocation.
    const uint64_t tableOffset = optionalOffset + optionalSize;
    const uint64_t tableSize = uint64_t{sectionCount} * kSectionHeaderSize;
    need(tableOffset, tableSize, "the section table");
    std::vector<uint8_t> table(static_cast<size_t>(tableSize));
    if (tableSize > 0) read(tableOffset, table.data(), table.size());

    // Starting from the headers gives an image without raw section data an end too. Sections may
    // stand in any order: with headers of 0x400 bytes and a section of 0x200 bytes at 0x400, the
    // end becomes 0x600.
    uint64_t end = std::max(headersSize, tableOffset + tableSize);
    for (unsigned i = 0; i < sectionCount; ++i) {
        const uint8_t* section = table.data() + size_t{i} * kSectionHeaderSize;
        const uint64_t rawSize = GetU32(section + kRawSizeField);
        if (rawSize == 0) continue;  // uninitialised data occupies no file bytes
        const uint64_t rawPointer = GetU32(section + kRawPointerField);
        // A name of eight characters has no terminator in the table; the ninth byte supplies it.
        char name[9] = {};
        std::memcpy(name, section, 8);
        // Both values are 32-bit ones held in 64 bits, so the sum cannot wrap.
        if (rawPointer + rawSize > fileSize)
            throw EInvalidImage("section " + std::to_string(i + 1) + " (" + name +
                                ") runs past the end of the file");
        end = std::max(end, rawPointer + rawSize);
    }
    return static_cast<int64_t>(end);
}

}  // namespace

bool ReadMachine(const uint8_t* data, size_t size, uint16_t& machine) {
    if (size < kDosHeaderSize || data[0] != 'M' || data[1] != 'Z') return false;
    const uint64_t at = GetU32(data + kNewHeaderOffsetField);
    if (at > size || size - at < kSignatureSize + 2 || std::memcmp(data + at, "PE\0\0", kSignatureSize) != 0)
        return false;
    machine = GetU16(data + at + kSignatureSize);
    return true;
}

int64_t ImageEnd(const uint8_t* data, size_t size) {
    return Parse(size, [data](uint64_t offset, uint8_t* into, size_t count) {
        std::memcpy(into, data + offset, count);
    });
}

int64_t ImageEnd(TStream& file) {
    const int64_t size = file.Size();
    const int64_t start = file.Position();
    const int64_t end = Parse(static_cast<uint64_t>(size),
                              [&file](uint64_t offset, uint8_t* into, size_t count) {
        file.SetPosition(static_cast<int64_t>(offset));
        file.ReadBuffer(into, static_cast<int32_t>(count));
    });
    // Reached only when Parse returns; an exception leaves the position where the last read put
    // it.
    file.SetPosition(start);
    return end;
}

}  // namespace pe_image
