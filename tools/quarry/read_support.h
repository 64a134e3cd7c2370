// Pieces the quarry commands share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/stream.h"

// A mistake in the command line (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A non-negative byte offset; decimal, or hexadecimal with 0x.
int64_t ParseOffset(const std::string& text);

// Opens ARCHIVE for reading and places it at offset; raises EFOpenError for
// a file that cannot be opened and Exception for an offset past its end.
std::unique_ptr<TFileStream> OpenArchiveAt(const std::string& path, int64_t offset);

// Prints the listing of the archive that starts at offset in path; with a
// length, only those bytes are the archive (a setup's payload follows them).
int ListArchive(const std::string& path, int64_t offset, FILE* out, int64_t length = -1);
