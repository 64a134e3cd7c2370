// What list, test and extract read in the file they are given: an archive,
// a setup's archive (the block found as setup32 finds it, its seal checked),
// or with --payload a setup's payload: a tar stream (stored, zstd or xz) or
// an archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "solid/solid_source.h"

struct TReadTarget {
    std::unique_ptr<TFileStream> file;
    int64_t start = 0, length = 0;  // the bytes of the file that are read
    bool setup = false;             // the file is a setup
    bool tar = false;               // a tar stream, not an archive
    solid::TCompression compression = solid::TCompression::None;

    TWindowStream Window() const { return TWindowStream(*file, start, length); }
};

// Opens path (the core's form) and places what is read in it. offset >= 0:
// the archive starts there (length bytes of it, or up to the file's end
// when length < 0), whatever precedes it. Otherwise a file that begins as an
// archive is one; an executable image is a setup, whose archive is read, or
// with payload its payload. Raises EFOpenError for a file that cannot be
// opened and Exception saying what is wrong (no block, a damaged block or
// seal, no payload) for a setup that cannot be read; a file that is neither
// is left to the archive reader, which names what it finds.
TReadTarget OpenReadTarget(const std::string& path, int64_t offset, int64_t length, bool payload);

// What a tar payload is, for messages: "a zstd-compressed tar stream".
std::string TarStreamShown(solid::TCompression compression);
