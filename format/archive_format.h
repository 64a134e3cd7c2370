// The archive layout: a 21-byte archive header, then for each member a
// 25-byte member header, its name and its packed data. Little-endian,
// unaligned, no padding, no index and no trailer.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/methods.h"

namespace archive_format {

constexpr uint8_t kSignature[5] = {'Z', 'O', 'L', 'K', 0x1A};
constexpr int kArchiveHeaderSize = 21;
constexpr int kMemberHeaderSize = 25;
constexpr uint8_t kArchiveTypeMulti = 1;  // caMulti

using codec_methods::Method;
using enum codec_methods::Method;

inline int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}
inline int16_t GetI16(const uint8_t* p) {
    return static_cast<int16_t>(uint16_t{p[0]} | static_cast<uint16_t>(uint16_t{p[1]} << 8));
}
inline void PutI32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}
inline void PutI16(uint8_t* p, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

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
        TotalSize = archive_format::GetI32(p + 8);
        ArchiveType = p[12];
        Reserved = archive_format::GetI32(p + 13);
        ArchiveLock = archive_format::GetI32(p + 17);
    }
    void Encode(uint8_t* p) const {
        std::memcpy(p, Signature, 5);
        std::memcpy(p + 5, MethodID, 3);
        archive_format::PutI32(p + 8, TotalSize);
        p[12] = ArchiveType;
        archive_format::PutI32(p + 13, Reserved);
        archive_format::PutI32(p + 17, ArchiveLock);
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
        NameLength = archive_format::GetI16(p);
        FileDate = archive_format::GetI32(p + 2);
        Attributes = archive_format::GetI16(p + 6);
        UnpackedSize = archive_format::GetI32(p + 8);
        CompressedSize = archive_format::GetI32(p + 12);
        Method = p[16];
        Checksum = archive_format::GetI32(p + 17);
        Lock = archive_format::GetI32(p + 21);
    }
    void Encode(uint8_t* p) const {
        archive_format::PutI16(p, NameLength);
        archive_format::PutI32(p + 2, FileDate);
        archive_format::PutI16(p + 6, Attributes);
        archive_format::PutI32(p + 8, UnpackedSize);
        archive_format::PutI32(p + 12, CompressedSize);
        p[16] = Method;
        archive_format::PutI32(p + 17, Checksum);
        archive_format::PutI32(p + 21, Lock);
    }
};
