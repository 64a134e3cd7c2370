// Where the fields of a tar header lie: POSIX ustar's name 0..99, mode 100,
// uid 108, gid 116, size 124, mtime 136, chksum 148, typeflag 156, linkname
// 157..256, magic 257, version 263, uname 265, gname 297, devmajor 329,
// devminor 337, prefix 345..499. The reader and the writer take them from
// here (format/tar.h is their interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/tar.h"

namespace tar_layout {

inline constexpr size_t kName = 0, kNameLen = 100;
inline constexpr size_t kMode = 100, kUid = 108, kGid = 116, kSize = 124, kMTime = 136, kChksum = 148;
inline constexpr size_t kType = 156, kLink = 157, kLinkLen = 100, kMagic = 257, kVersion = 263;
inline constexpr size_t kDevMajor = 329, kDevMinor = 337, kPrefix = 345, kPrefixLen = 155;

// The largest value an 11-digit octal field holds.
inline constexpr int64_t kOctal11 = (int64_t(1) << 33) - 1;

// The bytes that pad size bytes of data to a whole block.
inline int64_t Padding(int64_t size) { return (tar::kBlockSize - size % tar::kBlockSize) % tar::kBlockSize; }

}  // namespace tar_layout
