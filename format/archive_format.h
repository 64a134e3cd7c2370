// The archive layout: a 21-byte archive header, then for each member a
// 25-byte member header, its name and its packed data. Little-endian,
// unaligned, no padding, no index and no trailer. A member's Attributes are
// the file system's attribute bits (platform/filesys.h), kept as they are.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/methods.h"
#include "format/byte_order.h"

namespace archive_format {

constexpr uint8_t kSignature[5] = {'Z', 'O', 'L', 'K', 0x1A};
constexpr int kArchiveHeaderSize = 21;
constexpr int kMemberHeaderSize = 25;
constexpr uint8_t kArchiveTypeMulti = 1;  // caMulti

using codec_methods::Method;
using enum codec_methods::Method;

// Which members a reader reaches: it walks the members in order and stops
// before the first one met once the unpacked sizes of those before it add
// up to the archive's TotalSize (a signed 32-bit sum that wraps). Entries
// behind that point are not part of the archive, whatever they hold.
class TMemberReach {
public:
    explicit TMemberReach(int32_t totalSize) : totalSize_(totalSize) {}
    // True when the next member is reached.
    bool Reaches() const { return Sum() < totalSize_; }
    // Counts a reached member.
    void Pass(int32_t unpackedSize) { sum_ += static_cast<uint32_t>(unpackedSize); }
    // The unpacked sizes passed so far.
    int32_t Sum() const { return static_cast<int32_t>(sum_); }

private:
    int32_t totalSize_;
    uint32_t sum_ = 0;
};

}  // namespace archive_format

struct ArchiveHeader {
    uint8_t Signature[5] = {};
    char MethodID[3] = {};
    int32_t TotalSize = 0;
    uint8_t ArchiveType = 0;
    int32_t Reserved = 0;
    int32_t ArchiveLock = 0;

    void Decode(const uint8_t* p) {
        std::memcpy(Signature, p, 5);
        std::memcpy(MethodID, p + 5, 3);
        TotalSize = byte_order::GetI32(p + 8);
        ArchiveType = p[12];
        Reserved = byte_order::GetI32(p + 13);
        ArchiveLock = byte_order::GetI32(p + 17);
    }
    void Encode(uint8_t* p) const {
        std::memcpy(p, Signature, 5);
        std::memcpy(p + 5, MethodID, 3);
        byte_order::PutI32(p + 8, TotalSize);
        p[12] = ArchiveType;
        byte_order::PutI32(p + 13, Reserved);
        byte_order::PutI32(p + 17, ArchiveLock);
    }
};

struct MemberHeader {
    int16_t NameLength = 0;
    int32_t FileDate = 0;
    int16_t Attributes = 0;
    int32_t UnpackedSize = 0;
    int32_t CompressedSize = 0;
    uint8_t Method = 0;
    int32_t Checksum = 0;
    int32_t Lock = 0;

    void Decode(const uint8_t* p) {
        NameLength = byte_order::GetI16(p);
        FileDate = byte_order::GetI32(p + 2);
        Attributes = byte_order::GetI16(p + 6);
        UnpackedSize = byte_order::GetI32(p + 8);
        CompressedSize = byte_order::GetI32(p + 12);
        Method = p[16];
        Checksum = byte_order::GetI32(p + 17);
        Lock = byte_order::GetI32(p + 21);
    }
    void Encode(uint8_t* p) const {
        byte_order::PutI16(p, NameLength);
        byte_order::PutI32(p + 2, FileDate);
        byte_order::PutI16(p + 6, Attributes);
        byte_order::PutI32(p + 8, UnpackedSize);
        byte_order::PutI32(p + 12, CompressedSize);
        p[16] = Method;
        byte_order::PutI32(p + 17, Checksum);
        byte_order::PutI32(p + 21, Lock);
    }
};
